/*
 * Turns arbitrary text into short ASCII names. ShortHash condenses the text to a fixed width,
 * while TFIdentifier keeps it readable and masks what a name may not hold, advancing by whole
 * characters so that a multi-byte one costs a single underscore. Neither keeps state between calls
 * or reports an error.
 */
#include "base/hash.hpp"

#include <openssl/sha.h>

#include <cstdint>

namespace kelvane::base {

namespace {

constexpr std::string_view kBase62 =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool IsNameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Length of the character that starts at text[i]: a valid UTF-8 sequence, else one byte.
size_t CharacterLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t len = lead < 0x80                    ? 1
               : lead >= 0xc2 && lead <= 0xdf ? 2
               : lead >= 0xe0 && lead <= 0xef ? 3
               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                              : 1;
  // A sequence cut off by the end of the text counts as one byte, which also keeps text[i + k] in
  // bounds.
  if (i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string ShortHash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = (n << 8) | digest[i];
  std::string hash(6, '0');
  // Digits come out lowest first, so the string is filled from the right; a small n keeps its
  // leading zeros.
  for (int pos = 5; pos >= 0; --pos) {
    hash[static_cast<size_t>(pos)] = kBase62[n % 62];
    n /= 62;
  }
  return hash;
}

std::string TFIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = CharacterLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    out += len == 1 && IsNameCharacter(c) ? static_cast<char>(c) : '_';
    i += len;
  }
  return out;
}

}  // namespace kelvane::base
