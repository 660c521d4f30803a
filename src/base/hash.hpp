#pragma once

#include <string>
#include <string_view>

namespace kelvane::base {

// Six base-62 characters (digits, upper-case, lower-case) from the first eight bytes of the
// text's SHA-256 digest, read big-endian: "abc" gives "jK18Pa".
std::string ShortHash(std::string_view text);

// Every character other than an ASCII letter, digit, "-" or "_" replaced by "_" (a multi-byte
// character, or a byte that is not valid UTF-8, counts as one character).
std::string TFIdentifier(std::string_view text);

}  // namespace kelvane::base
