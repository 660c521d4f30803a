#pragma once

// Number: an exact arbitrary-precision decimal, the number type of HCL values.
//
// Representation (kept deliberately simple so that arithmetic can live in free functions
// elsewhere): value = (negative ? -1 : 1) * coefficient * 10^exponent, where `coefficient` is a
// string of decimal digits without leading or trailing zeros (empty for zero). Every value has
// exactly one representation: zero is never negative and has exponent 0. So 1e3 is {"1", 3},
// 0.015 is {"15", -3}, and 2^64+1 keeps all of its digits.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::hcl {

class Number {
 public:
  Number() = default;  // zero

  // Builds a number from its parts, normalising them (leading and trailing zeros of the
  // coefficient move away, zero loses its sign). `digits` must hold only '0'..'9'.
  static Number FromParts(bool negative, std::string_view digits, std::int64_t exponent);
  static Number FromInt64(std::int64_t v);
  static Number FromUint64(std::uint64_t v);

  // Parses decimal text: an optional sign, digits, an optional fraction, an optional exponent
  // ("-12.5e+3"). This is the syntax of HCL number literals plus a sign. Exponents beyond
  // kMaxExponent are refused so that a short literal cannot stand for a gigantic text.
  static std::optional<Number> Parse(std::string_view text);
  static constexpr std::int64_t kMaxExponent = 1'000'000;

  bool negative() const { return negative_; }
  const std::string& coefficient() const { return coefficient_; }
  std::int64_t exponent() const { return exponent_; }

  bool IsZero() const { return coefficient_.empty(); }
  bool IsInteger() const { return exponent_ >= 0; }
  // The value as an integer when it is one and fits.
  std::optional<std::int64_t> ToInt64() const;
  // The nearest double (may lose precision; for values sent as floating-point fields only).
  double ToDouble() const;

  // Canonical plain decimal text: no exponent, no leading zeros, no trailing fractional zeros,
  // no trailing '.', "-" only for negative values: 1e3 -> "1000", 0.50 -> "0.5", 0 -> "0".
  std::string String() const;

  friend bool operator==(const Number&, const Number&) = default;
  friend std::strong_ordering operator<=>(const Number& a, const Number& b);

 private:
  bool negative_ = false;
  std::string coefficient_;
  std::int64_t exponent_ = 0;
};

}  // namespace kelvane::hcl
