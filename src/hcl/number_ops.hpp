#pragma once

// Exact decimal arithmetic on Number.
//
// Precision rule:
//  - Addition, subtraction, multiplication and modulo are exact as long as the result has at most
//    kMaxSignificantDigits significant digits; a longer result is rounded half to even to that
//    many digits.
//  - Division is exact when the quotient terminates within kMaxSignificantDigits significant
//    digits (1/4 = 0.25, 1/1024 = 0.0009765625); a quotient that does not terminate (1/3) is
//    rounded half to even to kDivisionDigits significant digits.
//  - Division and modulo by zero fail ("division by zero"), and so does a result whose exponent
//    lies beyond kMaxResultExponent either way ("number out of range"): HCL has no infinities.
//  - Modulo truncates: a % b = a - b * trunc(a / b), so the result takes the sign of a.
// Comparison is Number's own operator<=>.

#include "base/error.hpp"
#include "hcl/number.hpp"

namespace kelvane::hcl {

inline constexpr int kMaxSignificantDigits = 1000;
inline constexpr int kDivisionDigits = 50;
inline constexpr std::int64_t kMaxResultExponent = 2 * Number::kMaxExponent;

Number Negate(const Number& a);
Result<Number> Add(const Number& a, const Number& b);
Result<Number> Subtract(const Number& a, const Number& b);
Result<Number> Multiply(const Number& a, const Number& b);
Result<Number> Divide(const Number& a, const Number& b);
Result<Number> Modulo(const Number& a, const Number& b);

}  // namespace kelvane::hcl
