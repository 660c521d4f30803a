#pragma once

// Names that the analyzer proposes for the variables and outputs of generated modules.
//
// SanitizeIdentifier turns any text into a name made of letters, digits, "-" and "_".

#include <string>
#include <string_view>

namespace kelvane::analyzer {

// Every maximal run of characters outside A-Z, a-z, 0-9, "-" and "_" becomes one "_" (a
// non-ASCII character counts as outside), then every "__" becomes "_" in one left-to-right
// pass, then one trailing "_" is dropped. "resource.aws_vpc.main" gives
// "resource_aws_vpc_main"; "a___b" gives "a__b"; "_x_" gives "_x".
std::string SanitizeIdentifier(std::string_view text);

}  // namespace kelvane::analyzer
