/*
 * Converts between code points and UTF-8 bytes, one code point at a time and without keeping any
 * state between calls.
 */
#include "base/utf8.hpp"

namespace kelvane::base {

DecodedRune DecodeUtf8(std::string_view s, std::size_t offset) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + offset;
  const std::size_t avail = s.size() - offset;
  const unsigned char c = b[0];
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2; min is the smallest
  // value that needs this length.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {};
  }
  // Must come before the loop, which reads len bytes without checking the end again.
  if (avail < len) return {};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b[i] & 0xC0) != 0x80) return {};
    // C3 A9: the lead leaves 3, then 3 << 6 | 0x29 gives 0xE9.
    r = (r << 6) | (b[i] & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {r, len};
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace kelvane::base
