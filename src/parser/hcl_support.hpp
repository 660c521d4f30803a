#pragma once

// What the parser needs from the layers below it: the short hash of synthetic names and the
// HCL-to-JSON value form of a parsed body.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "hcl/ast.hpp"

namespace kelvane::parser {

std::string ShortHashOf(std::string_view text);

// The body of `file` in the HCL-to-JSON value form (an object).
Result<nlohmann::json> ConvertBodyToJSON(const hcl::File& file);

}  // namespace kelvane::parser
