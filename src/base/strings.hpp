#pragma once

// Small text helpers shared by every layer. All of them work on bytes (ASCII case rules only).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::base {

// Splits at every occurrence of `sep` (non-empty); an empty text gives one empty element.
std::vector<std::string> Split(std::string_view text, std::string_view sep);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);
std::string JoinStrings(std::initializer_list<std::string_view> parts, std::string_view sep);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string_view TrimSpace(std::string_view text);
std::string AsciiLower(std::string_view text);
// The text with an ASCII capital first letter made lower case, as messages are written here.
std::string AsciiLowerFirst(std::string text);
// The text with an ASCII small first letter made upper case, as log messages are written here.
std::string AsciiUpperFirst(std::string text);
std::string AsciiUpper(std::string_view text);

// Quotes a text the way Go's %q verb does: double quotes, backslash escapes for quotes,
// backslashes and control characters, \x escapes for bytes that are not valid UTF-8.
std::string Quote(std::string_view text);

// The text with what could drive a terminal written out as escapes, as Quote writes them but
// without the quotes: ASCII control characters and DEL (\n, \t, \x1b, ...), the C1 control
// characters (\u009b) and bytes that are not valid UTF-8 (\xff). Everything else, printable
// UTF-8, quotes and backslashes included, stays as it is.
std::string EscapeControls(std::string_view text);

// Decodes %XX escapes (and "+" as a blank when `plus_is_blank`); false for an invalid escape.
bool PercentDecode(std::string_view text, std::string* out, bool plus_is_blank);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space (other
// spaces, line and paragraph separators, control, format and unassigned code points are not).
bool IsPrintableRune(char32_t rune);

// Appends `rune` as \uXXXX, or \UXXXXXXXX beyond the Basic Multilingual Plane (lower-case hex).
void AppendRuneEscape(std::string& out, char32_t rune);

// Plain decimal text, without an exponent, of `digits` with the decimal point after the first
// `point` of them, zeros filling in on either side: ("125", 1) -> "1.25", ("125", 5) -> "12500",
// ("125", -1) -> "0.0125"; "-" first when `negative`.
std::string PlaceDecimalPoint(bool negative, std::string_view digits, std::int64_t point);

// A decimal number in exponent form in plain notation, with the digits it has ("-1.25e+02" ->
// "-125", "0.05e1" -> "0.5", "1.50E1" -> "15.0"); a text without an exponent stays as it is.
std::string PlainFromScientific(std::string_view text);

// "[a b c]": a list of texts in the plain form of the %v verb.
std::string FormatList(const std::vector<std::string>& items);

}  // namespace kelvane::base
