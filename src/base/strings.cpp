/*
 * Holds text helpers for splitting, joining, trimming, ASCII case, escaping and number layout.
 * They keep no state between calls, and case and space handling ignore the locale. Quote and
 * EscapeControls share one escaping loop and differ only in the two predicates they hand it;
 * PlainFromScientific reduces a number to digits and a point position, which PlaceDecimalPoint
 * then writes out.
 */
#include "base/strings.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

#include "base/escape.hpp"
#include "base/utf8.hpp"

namespace kelvane::base {

// Yields one part more than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.size() == 1) {
    parts.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), sep[0])) + 1);
  }
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    // An empty separator is found at every position without moving `start`, so the loop would not
    // end; the text is returned whole instead.
    if (at == std::string_view::npos || sep.empty()) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

namespace {

// The text is sized once: references and addresses are joined for every block.
template <typename Parts>
std::string Join(const Parts& parts, std::string_view sep) {
  // Without this the unsigned `size() - 1` below would wrap around for an empty list.
  if (parts.size() == 0) return {};
  size_t size = (parts.size() - 1) * sep.size();
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  // A flag rather than a test of `out`, so that an empty first part still gets its separator: ""
  // and "a" joined by "," give ",a".
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += sep;
    out += part;
    first = false;
  }
  return out;
}

// Gives -1 for anything but a hex digit, which PercentDecode relies on to refuse bad input.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  return Join(parts, sep);
}

std::string JoinStrings(std::initializer_list<std::string_view> parts, std::string_view sep) {
  return Join(parts, sep);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` matches everywhere and would never advance the search.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out += text.substr(start, at - start);
    out += to;
    // The search goes on behind the match in `text`, so matches do not overlap and inserted text
    // is not searched: "aa" to "b" turns "aaa" into "ba".
    start = at + from.size();
  }
  out += text.substr(start);
  return out;
}

// The result is a view into `text` and is valid only as long as the caller's characters are.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string AsciiLowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string AsciiUpperFirst(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Controls, format characters, surrogates, private use, unassigned code points and separators
// count as unprintable; of the space characters only the ASCII blank passes.
bool IsPrintableRune(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    case UTF8PROC_CATEGORY_ZS:
      return rune == U' ';
    default:
      return true;
  }
}

// Four hex digits reach up to U+FFFF; above that eight are written, so U+1F600 becomes \U0001f600.
void AppendRuneEscape(std::string& out, char32_t rune) {
  if (rune < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
  }
}

// Appends `text`, writing out in Go's escapes the ASCII bytes `escape_ascii` selects and the
// runes `escape_rune` selects; bytes that are not valid UTF-8 are written as \xNN.
template <typename AsciiFn, typename RuneFn>
void AppendEscaped(std::string& out, std::string_view text, AsciiFn escape_ascii,
                   RuneFn escape_rune) {
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, since a plain char may be negative for bytes from 0x80 up and would pass the ASCII
    // test.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (escape_ascii(c)) {
        AppendGoQuotedAscii(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const auto [rune, len] = DecodeUtf8(text, i);
    // A length of 0 marks a malformed sequence: just this byte is escaped and decoding resumes at
    // the next, so valid text after it survives.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (escape_rune(rune)) {
      AppendRuneEscape(out, rune);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

// Every ASCII byte goes through AppendGoQuotedAscii; beyond ASCII, printable runes stay as they
// are.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(
      out, text, [](unsigned char) { return true; },
      [](auto rune) { return !IsPrintableRune(rune); });
  out += '"';
  return out;
}

// Escapes the ASCII controls, DEL and U+0080 to U+009F. Backslashes pass unchanged, so the result
// cannot be turned back: a byte 0xff and the four characters \xff come out alike.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(
      out, text, [](unsigned char c) { return c < 0x20 || c == 0x7f; },
      [](auto rune) { return rune < 0xa0; });
  return out;
}

// `point` counts the digits before the decimal point and may lie outside them. For "15", 1 gives
// "1.5", 4 gives "1500" and -2 gives "0.0015".
std::string PlaceDecimalPoint(bool negative, std::string_view digits, std::int64_t point) {
  std::string out = negative ? "-" : "";
  const auto count = static_cast<std::int64_t>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Text without an exponent is returned untouched. "1.5e3" becomes the digits "15" with the point
// after 1, moved by 3 to 4: "1500".
std::string PlainFromScientific(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(text);
  const bool negative = text.starts_with('-');
  std::string digits;
  std::int64_t point = 0;  // the digits before the point, then where the exponent moves it
  bool seen_point = false;
  for (char c : text.substr(0, e).substr(negative ? 1 : 0)) {
    if (c == '.') {
      seen_point = true;
    } else {
      digits += c;
      if (!seen_point) ++point;
    }
  }
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  point += exponent;
  size_t leading_zeros = 0;  // of the integer part
  // Each zero dropped moves the point with it, and one integer digit stays: "0.05e1" has the
  // digits "005" and point 2, then "05" and 1, giving "0.5".
  while (point > 1 && digits.size() - leading_zeros > 1 && digits[leading_zeros] == '0') {
    ++leading_zeros;
    --point;
  }
  return PlaceDecimalPoint(negative, std::string_view(digits).substr(leading_zeros), point);
}

// Items are not quoted, so one that contains a blank looks like two.
std::string FormatList(const std::vector<std::string>& items) {
  return "[" + JoinStrings(items, " ") + "]";
}

// `text` must not view `*out`, which is cleared first. On false `*out` holds what was decoded up
// to the bad escape.
bool PercentDecode(std::string_view text, std::string* out, bool plus_is_blank) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a literal plus becomes a blank; an escaped "%2B" still decodes to "+".
    if (text[i] == '+' && plus_is_blank) {
      *out += ' ';
    } else if (text[i] == '%') {
      // Both digits must be there: "%4" ends too early, "%41" just fits.
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      *out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      *out += text[i];
    }
  }
  return true;
}

}  // namespace kelvane::base
