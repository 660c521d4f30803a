#pragma once

// Unicode helpers of the HCL layer: UTF-8 decoding, identifier classes, white space, position
// advance by grapheme clusters, NFC normalisation.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "hcl/pos.hpp"

namespace kelvane::hcl {

// Decoding and encoding are shared with the JSON code in base and client.
using base::AppendUtf8;
using base::DecodedRune;
using base::DecodeUtf8;

// The length of the sequence at `offset` (inside `s`) that has the shape of a UTF-8 character:
// a lead byte and as many continuation bytes as it announces, whether or not they encode a code
// point (overlong forms, surrogates and values beyond U+10FFFF have the shape too); 0 when the
// bytes at `offset` do not have it (a stray continuation byte, a cut-off sequence). The lexer
// reads such a sequence as one character, as the reference scanner does.
std::size_t Utf8ShapeLength(std::string_view s, std::size_t offset);

bool IsIdStart(char32_t r);
bool IsIdContinue(char32_t r);
// Unicode White_Space.
bool IsUnicodeSpace(char32_t r);

std::string_view TrimUnicodeSpace(std::string_view s);
std::string_view TrimUnicodeSpaceLeft(std::string_view s);
std::string_view TrimUnicodeSpaceRight(std::string_view s);

// The position after `bytes` when they start at `start`: lines end at \n (\r\n is one break),
// columns count extended grapheme clusters. A sequence that has the shape of a UTF-8 character
// without encoding one counts as one column, any other byte that is not UTF-8 as one each.
Pos AdvancePosSlow(Pos start, std::string_view bytes);
// ASCII text needs no segmentation: every byte but \n is one cluster (a \r before \n too, and
// the \n restarts the column anyway), so newline and comment tokens stay off the slow path.
inline Pos AdvancePos(Pos start, std::string_view bytes) {
  std::size_t line_start = 0;
  int lines = 0;
  std::size_t i = 0;
  // Eight bytes at a time while they are ASCII and no newline (long comments, mostly).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    const std::uint64_t newline_zeroed = word ^ (kOnes * '\n');
    const std::uint64_t has_newline = (newline_zeroed - kOnes) & ~newline_zeroed & kHighBits;
    if (((word & kHighBits) | has_newline) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) return AdvancePosSlow(start, bytes);
    if (c == '\n') {
      ++lines;
      line_start = i + 1;
    }
  }
  start.byte += static_cast<int>(bytes.size());
  if (lines == 0) {
    start.column += static_cast<int>(bytes.size());
  } else {
    start.line += lines;
    start.column = 1 + static_cast<int>(bytes.size() - line_start);
  }
  return start;
}

// Number of grapheme clusters in `s`.
int CountGraphemes(std::string_view s);
// The byte length of the first `count` grapheme clusters of `s` (all of it when it has fewer).
std::size_t GraphemePrefixLength(std::string_view s, int count);

// `s` in Unicode normalisation form C (invalid UTF-8 is left as it is).
std::string NormalizeNfc(std::string s);
// The same, changing `s` itself (ASCII text, the usual case, is left untouched).
void NormalizeNfcInPlace(std::string& s);

}  // namespace kelvane::hcl
