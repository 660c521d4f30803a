#include "hcl/number_ops.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::hcl {
namespace {

// Magnitudes are decimal digit strings, most significant digit first, without leading zeros
// ("" is zero).

std::string StripLeadingZeros(std::string digits) {
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {};
  digits.erase(0, first);
  return digits;
}

int CompareMagnitudes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string AddMagnitudes(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  std::string out(a.size() + 1, '0');
  int carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int sum = (a[a.size() - 1 - i] - '0') + carry;
    if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
    carry = sum / 10;
    out[out.size() - 1 - i] = static_cast<char>('0' + sum % 10);
  }
  out[0] = static_cast<char>('0' + carry);
  return StripLeadingZeros(std::move(out));
}

// a - b, where a >= b.
std::string SubtractMagnitudes(std::string_view a, std::string_view b) {
  std::string out(a);
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0 ? 1 : 0;
    out[out.size() - 1 - i] = static_cast<char>('0' + d + 10 * borrow);
  }
  return StripLeadingZeros(std::move(out));
}

std::string MultiplyMagnitudes(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return {};
  std::vector<std::uint64_t> acc(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t da = a[a.size() - 1 - i] - '0';
    if (da == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) acc[i + j] += da * (b[b.size() - 1 - j] - '0');
    // Keep the accumulators small enough that no column can overflow.
    if ((i & 0xffff) == 0xffff) {
      for (std::size_t k = 0; k + 1 < acc.size(); ++k) {
        acc[k + 1] += acc[k] / 10;
        acc[k] %= 10;
      }
    }
  }
  std::string out(acc.size(), '0');
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < acc.size(); ++k) {
    std::uint64_t v = acc[k] + carry;
    out[out.size() - 1 - k] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  return StripLeadingZeros(std::move(out));
}

// One step of long division: with remainder * 10 + digit < 10 * divisor, returns the quotient
// digit and leaves the new remainder in `remainder`.
int DivideStep(std::string& remainder, char digit, std::string_view divisor) {
  if (!remainder.empty() || digit != '0') remainder.push_back(digit);
  int q = 0;
  while (CompareMagnitudes(remainder, divisor) >= 0) {
    remainder = SubtractMagnitudes(remainder, divisor);
    ++q;
  }
  return q;
}

std::string ModMagnitudes(std::string_view a, std::string_view m) {
  std::string remainder;
  for (char digit : a) DivideStep(remainder, digit, m);
  return remainder;
}

// 10^k mod m, by repeated squaring.
std::string PowerOfTenMod(std::int64_t k, std::string_view m) {
  std::string result = ModMagnitudes("1", m);
  std::string base = ModMagnitudes("10", m);
  while (k > 0) {
    if (k & 1) result = ModMagnitudes(MultiplyMagnitudes(result, base), m);
    base = ModMagnitudes(MultiplyMagnitudes(base, base), m);
    k >>= 1;
  }
  return result;
}

std::int64_t MostSignificantExponent(const Number& n) {
  return n.exponent() + static_cast<std::int64_t>(n.coefficient().size()) - 1;
}

// Rounds digits * 10^exponent half to even to at most `max_digits` significant digits.
// `sticky` says that nonzero digits follow the given ones (an inexact quotient).
void RoundHalfEven(std::string& digits, std::int64_t& exponent, std::size_t max_digits,
                   bool sticky) {
  if (digits.size() <= max_digits) return;
  std::size_t dropped = digits.size() - max_digits;
  char first_dropped = digits[max_digits];
  bool rest_nonzero = sticky || digits.find_first_not_of('0', max_digits + 1) != std::string::npos;
  digits.resize(max_digits);
  exponent += static_cast<std::int64_t>(dropped);
  bool round_up = first_dropped > '5' || (first_dropped == '5' && rest_nonzero) ||
                  (first_dropped == '5' && ((digits.back() - '0') % 2 == 1));
  if (!round_up) return;
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i - 1];
  }
}

Result<Number> Finish(bool negative, std::string digits, std::int64_t exponent,
                      std::size_t max_digits = kMaxSignificantDigits, bool sticky = false) {
  digits = StripLeadingZeros(std::move(digits));
  if (digits.empty()) return Number();
  RoundHalfEven(digits, exponent, max_digits, sticky);
  Number n = Number::FromParts(negative, digits, exponent);
  if (n.exponent() > kMaxResultExponent || n.exponent() < -kMaxResultExponent) {
    return Fail("number out of range");
  }
  return n;
}

// The coefficient of `n` scaled to the (smaller or equal) exponent `to`.
std::string AlignedCoefficient(const Number& n, std::int64_t to) {
  std::string digits = n.coefficient();
  digits.append(static_cast<std::size_t>(n.exponent() - to), '0');
  return digits;
}

int CompareAbsolute(const Number& a, const Number& b) {
  if (a.IsZero() || b.IsZero()) return (a.IsZero() ? 0 : 1) - (b.IsZero() ? 0 : 1);
  std::int64_t ma = MostSignificantExponent(a);
  std::int64_t mb = MostSignificantExponent(b);
  if (ma != mb) return ma < mb ? -1 : 1;
  // Same leading position: compare digit by digit, a missing digit being zero.
  const std::string& ca = a.coefficient();
  const std::string& cb = b.coefficient();
  for (std::size_t i = 0; i < std::max(ca.size(), cb.size()); ++i) {
    char da = i < ca.size() ? ca[i] : '0';
    char db = i < cb.size() ? cb[i] : '0';
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

}  // namespace

Number Negate(const Number& a) {
  return Number::FromParts(!a.negative(), a.coefficient(), a.exponent());
}

Result<Number> Add(const Number& a, const Number& b) {
  if (a.IsZero()) return Finish(b.negative(), b.coefficient(), b.exponent());
  if (b.IsZero()) return Finish(a.negative(), a.coefficient(), a.exponent());
  const Number& big = MostSignificantExponent(a) >= MostSignificantExponent(b) ? a : b;
  Number small = &big == &a ? b : a;
  // An operand far below the rounding position of the other only decides the rounding, so a
  // single digit just below that position stands in for it (the result rounds the same way) and
  // 1e1000000 + 1 does not spell out a million digits.
  std::int64_t floor =
      std::min(big.exponent(),
               MostSignificantExponent(big) - static_cast<std::int64_t>(kMaxSignificantDigits)) -
      2;
  if (MostSignificantExponent(small) < floor) {
    small = Number::FromParts(small.negative(), "1", floor - 1);
  }
  std::int64_t exponent = std::min(big.exponent(), small.exponent());
  std::string x = AlignedCoefficient(big, exponent);
  std::string y = AlignedCoefficient(small, exponent);
  if (big.negative() == small.negative()) {
    return Finish(big.negative(), AddMagnitudes(x, y), exponent);
  }
  int c = CompareMagnitudes(x, y);
  if (c == 0) return Number();
  if (c > 0) return Finish(big.negative(), SubtractMagnitudes(x, y), exponent);
  return Finish(small.negative(), SubtractMagnitudes(y, x), exponent);
}

Result<Number> Subtract(const Number& a, const Number& b) { return Add(a, Negate(b)); }

Result<Number> Multiply(const Number& a, const Number& b) {
  if (a.IsZero() || b.IsZero()) return Number();
  return Finish(a.negative() != b.negative(), MultiplyMagnitudes(a.coefficient(), b.coefficient()),
                a.exponent() + b.exponent());
}

Result<Number> Divide(const Number& a, const Number& b) {
  if (b.IsZero()) return Fail("division by zero");
  if (a.IsZero()) return Number();
  const std::string& numerator = a.coefficient();
  const std::string& divisor = b.coefficient();
  // Long division over the numerator's digits followed by as many zeros as it takes, until the
  // remainder is zero (exact) or there are more significant digits than an exact result may have.
  std::string quotient;
  std::string remainder;
  std::size_t significant = 0;
  std::size_t processed = 0;
  bool exact = false;
  while (true) {
    char digit = processed < numerator.size() ? numerator[processed] : '0';
    int q = DivideStep(remainder, digit, divisor);
    ++processed;
    if (q != 0 || !quotient.empty()) {
      quotient.push_back(static_cast<char>('0' + q));
      ++significant;
    }
    if (processed >= numerator.size() && remainder.empty()) {
      exact = true;
      break;
    }
    if (significant > static_cast<std::size_t>(kMaxSignificantDigits)) break;
  }
  std::int64_t exponent = a.exponent() - b.exponent() +
                          static_cast<std::int64_t>(numerator.size()) -
                          static_cast<std::int64_t>(processed);
  bool negative = a.negative() != b.negative();
  if (exact) return Finish(negative, std::move(quotient), exponent);
  bool rest_of_numerator_nonzero = processed < numerator.size() &&
                                   numerator.find_first_not_of('0', processed) != std::string::npos;
  return Finish(negative, std::move(quotient), exponent, kDivisionDigits,
                !remainder.empty() || rest_of_numerator_nonzero);
}

Result<Number> Modulo(const Number& a, const Number& b) {
  if (b.IsZero()) return Fail("division by zero");
  if (CompareAbsolute(a, b) < 0) return a;
  std::string remainder;
  std::int64_t exponent = 0;
  if (a.exponent() >= b.exponent()) {
    // a = A * 10^k * 10^eb: reduce A and 10^k separately so that a huge k stays cheap.
    exponent = b.exponent();
    const std::string& m = b.coefficient();
    std::string head = ModMagnitudes(a.coefficient(), m);
    std::string scale = PowerOfTenMod(a.exponent() - b.exponent(), m);
    remainder = ModMagnitudes(MultiplyMagnitudes(head, scale), m);
  } else {
    // |a| >= |b| bounds the shift by the length of a's coefficient.
    exponent = a.exponent();
    remainder = ModMagnitudes(a.coefficient(), AlignedCoefficient(b, exponent));
  }
  return Finish(a.negative(), std::move(remainder), exponent);
}

}  // namespace kelvane::hcl
