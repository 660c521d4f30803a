/*
 * Classifies code points through utf8proc's category tables, trims white space, advances positions
 * by grapheme cluster and normalises text to NFC. AdvancePosSlow, CountGraphemes and
 * GraphemePrefixLength share one walk, ForEachCluster, and differ only in the callback they hand
 * it. The walk keeps its segmentation state in locals, so the first character of a text opens a
 * cluster whatever came before it in the source.
 */
#include "hcl/unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace kelvane::hcl {

std::size_t Utf8ShapeLength(std::string_view s, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(s[offset]);
  std::size_t len = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    len = 4;
  } else {
    return 0;
  }
  // `offset` lies inside `s`, so the subtraction cannot wrap. The bytes E2 82 at the end of a text
  // announce three bytes with two left and give 0.
  if (s.size() - offset < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[offset + i]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool IsIdStart(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      // These have other general categories, but Unicode's Other_ID_Start property admits them as
      // identifier starts.
      return r == 0x1885 || r == 0x1886 || r == 0x2118 || r == 0x212E || r == 0x309B || r == 0x309C;
  }
}

// The underscore passes here through category Pc but fails IsIdStart, and the hyphen fails both,
// so a caller that wants either adds it, as IsValidIdentifier does.
bool IsIdContinue(char32_t r) {
  if (IsIdStart(r)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return r == 0x00B7 || r == 0x0387 || (r >= 0x1369 && r <= 0x1371) || r == 0x19DA;
  }
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimUnicodeSpaceLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedRune r = DecodeUtf8(s, i);
    // A length of 0 marks malformed bytes: they are kept, and going on would loop forever as `i`
    // would not move.
    if (r.length == 0 || !IsUnicodeSpace(r.rune)) break;
    i += r.length;
  }
  return s.substr(i);
}

std::string_view TrimUnicodeSpaceRight(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // A UTF-8 character has at most four bytes, so three steps back are enough. For 61 E3 80 80,
    // `start` goes from 3 to 1, the three bytes decode as U+3000, and `end` becomes 1.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const DecodedRune r = DecodeUtf8(s.substr(0, end), start);
    // The decoded character must reach exactly to `end`. With 20 80 the space decodes to one byte
    // out of two, so the stray byte stops the trim.
    if (r.length != end - start || !IsUnicodeSpace(r.rune)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  return TrimUnicodeSpaceRight(TrimUnicodeSpaceLeft(s));
}

namespace {

// Walks grapheme clusters: calls on_cluster(offset, is_line_break, joins_previous) at the start
// of each cluster (offset: its first byte) and at the \n of a \r\n (joins_previous set). A
// callback that returns false stops the walk.
template <typename F>
void ForEachCluster(std::string_view bytes, F&& on_cluster) {
  utf8proc_int32_t state = 0;
  // -1 means that no code point precedes, so the next one opens a cluster without a lookup.
  utf8proc_int32_t prev = -1;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == '\n') {
        // \r\n is one cluster: the \r already opened it, so the break only ends the line.
        if (!on_cluster(i, true, prev == '\r')) return;
        prev = '\n';
        state = 0;
        ++i;
        continue;
      }
      // Two ASCII characters are always separate clusters except \r\n, handled above, so the
      // tables are not needed. The -1 passes this test too.
      if (prev < 0x80) {
        if (!on_cluster(i, false, false)) return;
        state = 0;  // same as what an ASCII character leaves behind
      } else if (utf8proc_grapheme_break_stateful(prev, c, &state)) {
        if (!on_cluster(i, false, false)) return;
      }
      prev = c;
      ++i;
      continue;
    }
    const DecodedRune r = DecodeUtf8(bytes, i);
    if (r.length == 0) {
      if (!on_cluster(i, false, false)) return;
      // Forgetting the previous code point makes whatever follows open its own cluster, even a
      // combining mark.
      prev = -1;
      state = 0;
      // A stray byte has shape length 0, and the minimum of 1 keeps the walk moving.
      i += std::max<std::size_t>(1, Utf8ShapeLength(bytes, i));
      continue;
    }
    const auto rune = static_cast<utf8proc_int32_t>(r.rune);
    // The call also updates `state`, which later breaks in emoji and flag sequences depend on, so
    // it must see the code points in order.
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, rune, &state)) {
      if (!on_cluster(i, false, false)) return;
    }
    prev = rune;
    i += r.length;
  }
}

}  // namespace

Pos AdvancePosSlow(Pos start, std::string_view bytes) {
  Pos p = start;
  p.byte += static_cast<int>(bytes.size());
  ForEachCluster(bytes, [&p](std::size_t, bool line_break, bool) {
    if (line_break) {
      ++p.line;
      // From column 1, "a\r\nb" goes to 2 and 3, back to 1 on the next line, and ends at 2.
      p.column = 1;
    } else {
      ++p.column;
    }
    return true;
  });
  return p;
}

int CountGraphemes(std::string_view s) {
  int n = 0;
  ForEachCluster(s, [&n](std::size_t, bool, bool joins_previous) {
    if (!joins_previous) ++n;
    return true;
  });
  return n;
}

std::size_t GraphemePrefixLength(std::string_view s, int count) {
  std::size_t end = s.size();
  int seen = 0;
  ForEachCluster(s, [&](std::size_t offset, bool, bool joins_previous) {
    if (joins_previous) return true;
    // The start of the cluster after the last wanted one is the length. For "a\r\nb" and a count
    // of 2 that is offset 3, so \r\n is not split.
    if (seen == count) {
      end = offset;
      return false;
    }
    ++seen;
    return true;
  });
  return end;
}

namespace {

// True when every byte of `s` is ASCII; eight bytes at a time, as most strings are.
bool IsAscii(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    seen |= word;
  }
  // The remaining bytes land in the low byte of `seen`, whose top bit the mask covers as well.
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & kHighBits) == 0;
}

}  // namespace

void NormalizeNfcInPlace(std::string& s) {
  if (IsAscii(s)) return;
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly, so embedded NUL bytes do not end the text. The result is
  // allocated with malloc and belongs to the caller.
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return;
  // Owned before the assignment, so that the buffer is freed even if `assign` throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  s.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string NormalizeNfc(std::string s) {
  NormalizeNfcInPlace(s);
  return s;
}

}  // namespace kelvane::hcl
