/*
 * Quotes text for messages and picks a likely known name for a mistyped one; the functions keep no
 * state between calls.
 */
#include "hcl/text.hpp"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "base/escape.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const DecodedRune r = DecodeUtf8(s, i);
      if (r.length == 0) {
        // A byte that decodes to nothing is written in hex, so 0xff becomes \xff, and only that
        // one byte is skipped.
        out += fmt::format("\\x{:02x}", c);
        ++i;
      } else {
        out.append(s.substr(i, r.length));
        i += r.length;
      }
      continue;
    }
    base::AppendGoQuotedAscii(out, c);
    ++i;
  }
  out += '"';
  return out;
}

namespace {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row serves the whole table: before pass i, row[j] is the distance from the first i - 1
  // bytes of a to the first j of b, and diag saves the old row[j - 1].
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view NameSuggestion(std::string_view given,
                                std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    // List order decides, not closeness: a candidate at distance 2 beats a later one at distance
    // 1.
    if (EditDistance(given, c) < 3) return c;
  }
  return {};
}

}  // namespace kelvane::hcl
