/*
 * Quotes one text as JSON in a single forward pass: stretches that need no change are copied
 * whole, and only the characters between them are rewritten. AppendJsonString looks at ASCII byte
 * by byte and at everything else as decoded UTF-8, and the helpers before it choose the escape for
 * one character.
 */
#include "base/json_string.hpp"

#include "base/escape.hpp"
#include "base/utf8.hpp"

namespace kelvane::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  // Four hex digits, highest first: 0x2028 gives 2, 0, 2, 8. Bits above the low 16 would be
  // dropped.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

bool NeedsEscape(unsigned char c, bool escape_html) {
  if (c < 0x20 || c == '"' || c == '\\') return true;
  return escape_html && (c == '<' || c == '>' || c == '&');
}

void AppendEscapedAscii(std::string& out, unsigned char c, bool short_control_escapes) {
  const std::string_view escape = CommonEscape(c);
  if (escape.empty() || (!short_control_escapes && (c == '\b' || c == '\f'))) {
    AppendUnicodeEscape(out, c);
  } else {
    out += escape;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, const JsonStringStyle& style) {
  out += '"';
  size_t start = 0;  // text[start:i] is pending, to be copied unchanged
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (NeedsEscape(c, style.escape_html)) {
        out.append(text.substr(start, i - start));
        AppendEscapedAscii(out, c, style.short_control_escapes);
        start = i + 1;
      }
      ++i;
      continue;
    }
    const auto [code, len] = DecodeUtf8(text, i);
    if (len == 0 && !style.replace_invalid_utf8) {
      ++i;  // copied as it is, with the pending text
      continue;
    }
    if (len == 0 || code == 0x2028 || code == 0x2029) {
      out.append(text.substr(start, i - start));
      AppendUnicodeEscape(out, len == 0 ? 0xfffd : code);
      // Decoding resumes one byte after an invalid one, so a truncated "\xe2\x82" gives two
      // replacements.
      i += len == 0 ? 1 : len;
      start = i;
      continue;
    }
    i += len;
  }
  out.append(text.substr(start));
  out += '"';
}

}  // namespace kelvane::base
