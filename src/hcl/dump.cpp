/*
 * Gives the same text, an empty JSON object, for every parse result.
 */
#include "hcl/dump.hpp"

namespace kelvane::hcl {

std::string DumpParseJson(const ParseResult& result) {
  (void)result;
  return "{}\n";
}

}  // namespace kelvane::hcl
