#pragma once

// Backslash escapes of ASCII characters, shared by the quoting functions (Go's %q style in
// base::Quote and hcl::QuoteText, and JSON). Header-only, so that every build of the HCL layer
// (its fuzz build too) can use it.

#include <string>
#include <string_view>

#include <fmt/core.h>

namespace kelvane::base {

// The two-character escape that Go, JSON and C all write for `c` (\" \\ \b \f \n \r \t), or ""
// when it has none.
inline std::string_view CommonEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// Appends ASCII character `c` as Go's %q writes it: the common escapes, \a and \v, \x escapes
// for the other control characters and DEL, every other character as it is.
inline void AppendGoQuotedAscii(std::string& out, unsigned char c) {
  if (const std::string_view escape = CommonEscape(c); !escape.empty()) {
    out += escape;
  } else if (c == '\a') {
    out += "\\a";
  } else if (c == '\v') {
    out += "\\v";
  } else if (c < 0x20 || c == 0x7f) {
    out += fmt::format("\\x{:02x}", c);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace kelvane::base
