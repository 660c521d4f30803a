#pragma once

// The syntax-tree dump: a one-line JSON document describing a parse (the tree, or the list of
// errors), with sorted keys and every range, used by the conformance tests and tools/hcl_dump.

#include <string>

#include "hcl/parser.hpp"

namespace kelvane::hcl {

// `{"body":...}` for a parse without errors, `{"errors":[...]}` otherwise; ends with "\n".
std::string DumpParseJson(const ParseResult& result);

}  // namespace kelvane::hcl
