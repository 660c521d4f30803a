/*
 * Turns text, machine integers and coefficient parts into an exact decimal value, converts it
 * back, and orders such values. The factories all end in FromParts, which strips zeros from both
 * ends of the digits, so equal values get equal fields. Zero therefore has an empty coefficient,
 * which the comparison and the conversions test for or rely on. The conversions out read the
 * fields without changing them, and only ToInt64 can refuse a value.
 */
#include "hcl/number.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/strings.hpp"

namespace kelvane::hcl {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares two non-negative magnitudes given as normalised coefficient and exponent.
std::strong_ordering CompareMagnitude(const std::string& ca, std::int64_t ea, const std::string& cb,
                                      std::int64_t eb) {
  // Zero must be handled first: its position would come out as 0, above that of 0.001, which is 1
  // - 3 = -2.
  if (ca.empty() || cb.empty()) return !ca.empty() <=> !cb.empty();
  // The position of the most significant digit decides first.
  const std::int64_t top_a = ea + static_cast<std::int64_t>(ca.size());
  const std::int64_t top_b = eb + static_cast<std::int64_t>(cb.size());
  if (top_a != top_b) return top_a <=> top_b;
  // With equal positions the strings line up at their first digit, so the shorter is padded with
  // zeros: 12 against 12.5 compares 1-1, 2-2, then 0-5.
  const std::size_t n = std::max(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char da = i < ca.size() ? ca[i] : '0';
    const char db = i < cb.size() ? cb[i] : '0';
    if (da != db) return da <=> db;
  }
  return std::strong_ordering::equal;
}

}  // namespace

Number Number::FromParts(bool negative, std::string_view digits, std::int64_t exponent) {
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  std::size_t last = digits.size();
  while (last > first && digits[last - 1] == '0') --last;
  Number n;
  // Empty or all-zero digits give the default value, which drops the sign and exponent passed in.
  if (first == last) return n;
  n.coefficient_.assign(digits.substr(first, last - first));
  // Each trailing zero removed raises the exponent by one: "1500" with exponent 0 becomes "15"
  // with exponent 2.
  n.exponent_ = exponent + static_cast<std::int64_t>(digits.size() - last);
  n.negative_ = negative;
  return n;
}

Number Number::FromUint64(std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return FromParts(false, std::string_view(buf, end - buf), 0);
}

Number Number::FromInt64(std::int64_t v) {
  // The negation is done in unsigned arithmetic because -INT64_MIN overflows; here it yields 2^63.
  const std::uint64_t magnitude =
      v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  Number n = FromUint64(magnitude);
  n.negative_ = v < 0;
  return n;
}

std::optional<Number> Number::Parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  std::size_t int_digits = 0;
  while (i < text.size() && IsDigit(text[i])) digits.push_back(text[i++]), ++int_digits;
  if (int_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t frac_digits = 0;
    while (i < text.size() && IsDigit(text[i])) digits.push_back(text[i++]), ++frac_digits;
    if (frac_digits == 0) return std::nullopt;
    // The fraction digits were appended to the integer digits, so 12.5 is now "125" with exponent
    // -1.
    exponent = -static_cast<std::int64_t>(frac_digits);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) exp_negative = text[i++] == '-';
    std::int64_t e = 0;
    std::size_t exp_digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // Accumulation stops once the limit is passed, so a very long exponent cannot overflow,
      // while its digits are still consumed and checked.
      if (e <= kMaxExponent) e = e * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0 || e > kMaxExponent) return std::nullopt;
    exponent += exp_negative ? -e : e;
  }
  if (i != text.size()) return std::nullopt;
  return FromParts(negative, digits, exponent);
}

std::optional<std::int64_t> Number::ToInt64() const {
  if (!IsInteger()) return std::nullopt;
  // The sum is the count of integer digits. INT64_MAX has 19, and any 19-digit value fits in
  // uint64_t, so the loops below cannot wrap.
  if (static_cast<std::int64_t>(coefficient_.size()) + exponent_ > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : coefficient_) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  for (std::int64_t i = 0; i < exponent_; ++i) {
    if (v > std::numeric_limits<std::uint64_t>::max() / 10) return std::nullopt;
    v *= 10;
  }
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative_) {
    // The negative range reaches one further, to 2^63, and the unsigned negation maps that onto
    // INT64_MIN.
    if (v > limit + 1) return std::nullopt;
    return static_cast<std::int64_t>(~v + 1);
  }
  if (v > limit) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

double Number::ToDouble() const {
  if (IsZero()) return 0.0;
  // The text has the form "-125e-1", with no decimal point, so strtod rounds once from the exact
  // digits.
  std::string text = (negative_ ? "-" : "") + coefficient_ + "e" + std::to_string(exponent_);
  return std::strtod(text.c_str(), nullptr);
}

std::string Number::String() const {
  if (IsZero()) return "0";  // no digits to place
  // The last argument is the number of digits before the point: 4 for 1e3, -1 for 0.015.
  return base::PlaceDecimalPoint(negative_, coefficient_,
                                 static_cast<std::int64_t>(coefficient_.size()) + exponent_);
}

std::strong_ordering operator<=>(const Number& a, const Number& b) {
  if (a.negative_ != b.negative_)
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  const auto mag = CompareMagnitude(a.coefficient_, a.exponent_, b.coefficient_, b.exponent_);
  if (!a.negative_) return mag;
  // Between two negatives the larger magnitude is the smaller number, so the order is reversed.
  return 0 <=> mag;
}

}  // namespace kelvane::hcl
