#pragma once

// UTF-8 decoding with the validity rules Go applies: overlong forms, surrogates and code points
// beyond U+10FFFF are invalid.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane::base {

struct DecodedRune {
  char32_t rune = 0;
  std::size_t length = 0;  // 0 when the bytes at the offset are not valid UTF-8
};

// Decodes one code point at `offset`, which must be inside `s`.
DecodedRune DecodeUtf8(std::string_view s, std::size_t offset);

// Appends the UTF-8 encoding of `rune` (a valid code point).
void AppendUtf8(std::string& out, char32_t rune);

}  // namespace kelvane::base
