#pragma once

// Decoding of the literal pieces of templates.

#include <string>

#include "hcl/diagnostics.hpp"
#include "hcl/token.hpp"

namespace kelvane::hcl {

// The value of a kQuotedLit token (backslash escapes, `$${` and `%%{` decoded) or a kStringLit
// token of a heredoc (only `$${` and `%%{` decoded). Bad escapes add errors to `diags` and are
// kept as written. The result is not normalised.
std::string DecodeStringLiteral(const Token& tok, Diagnostics& diags);
// True when `tok` (kQuotedLit or kStringLit) holds none of the bytes that DecodeStringLiteral
// looks at (a backslash in a quoted string, `$`, `%`): its value is its bytes as they are.
bool LiteralIsVerbatim(const Token& tok);

}  // namespace kelvane::hcl
