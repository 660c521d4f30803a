#include "hcl/string_literal.hpp"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/core.h>

#include "hcl/text.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Backslash escapes are decoded in quoted strings only.
bool IsQuoted(const Token& tok) { return tok.type == TokenType::kQuotedLit; }

// The first byte at or after `i` that decoding looks at, or the end: `$` and `%` (which may
// start `$${` or `%%{`) and, with `backslash`, the backslash. Sixteen bytes at a time where the
// processor allows, as most pieces are long runs of plain text.
std::size_t NextSpecial(std::string_view bytes, std::size_t i, bool backslash) {
#if defined(__SSE2__)
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i percent = _mm_set1_epi8('%');
  // Without backslash escapes, `$` is looked for twice instead.
  const __m128i third = _mm_set1_epi8(backslash ? '\\' : '$');
  while (i + 16 <= bytes.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, percent)),
                     _mm_cmpeq_epi8(v, third));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    i += 16;
  }
#endif
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '$' || c == '%' || (backslash && c == '\\')) break;
  }
  return i;
}

class LiteralDecoder {
 public:
  LiteralDecoder(const Token& tok, Diagnostics& diags)
      : tok_(tok), bytes_(tok.bytes), backslash_(IsQuoted(tok)), diags_(diags) {}

  std::string Decode() {
    // Most pieces have nothing to decode: copy runs of plain bytes at once. Decoding never
    // makes a piece longer.
    out_.reserve(bytes_.size());
    std::size_t i = 0;
    while (i < bytes_.size()) {
      const std::size_t special = NextSpecial(bytes_, i, backslash_);
      if (special == bytes_.size()) {
        out_.append(bytes_.substr(i));
        break;
      }
      out_.append(bytes_.substr(i, special - i));
      i = special;
      const char c = bytes_[i];
      if (c == '\\') {
        i = DecodeEscape(i);
      } else if (i + 2 < bytes_.size() && bytes_[i + 1] == c && bytes_[i + 2] == '{') {
        out_ += c;
        out_ += '{';
        i += 3;
      } else {
        out_ += c;
        ++i;
      }
    }
    return std::move(out_);
  }

 private:
  // Decodes the escape at i; returns the offset after it.
  std::size_t DecodeEscape(std::size_t i) {
    if (i + 1 >= bytes_.size()) {
      Error(i, i + 1, "Backslash must be followed by an escape sequence selector character.");
      out_ += '\\';
      return i + 1;
    }
    const char sel = bytes_[i + 1];
    switch (sel) {
      case 'n':
        out_ += '\n';
        return i + 2;
      case 'r':
        out_ += '\r';
        return i + 2;
      case 't':
        out_ += '\t';
        return i + 2;
      case '"':
        out_ += '"';
        return i + 2;
      case '\\':
        out_ += '\\';
        return i + 2;
      case 'u':
      case 'U':
        return DecodeUnicodeEscape(i, sel == 'u' ? 4 : 8);
      default: {
        const std::size_t len = std::max<std::size_t>(1, DecodeUtf8(bytes_, i + 1).length);
        const std::string_view symbol = bytes_.substr(i + 1, len);
        Error(i, i + 1 + len,
              fmt::format("The symbol {} is not a valid escape sequence selector.",
                          QuoteText(symbol)));
        out_ += symbol;
        return i + 1 + len;
      }
    }
  }

  std::size_t DecodeUnicodeEscape(std::size_t i, std::size_t digits) {
    std::size_t end = i + 2;
    while (end < bytes_.size() && end - (i + 2) < digits && IsHexDigit(bytes_[end])) ++end;
    if (end - (i + 2) != digits) {
      Error(i, end,
            digits == 4 ? "The \\u escape sequence must be followed by four hexadecimal digits."
                        : "The \\U escape sequence must be followed by eight hexadecimal digits.");
      out_.append(bytes_.substr(i, end - i));
      return end;
    }
    const unsigned long value = std::stoul(std::string(bytes_.substr(i + 2, digits)), nullptr, 16);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      Error(i, end, fmt::format("Cannot encode character U+{:04x} in UTF-8.", value));
      out_.append(bytes_.substr(i, end - i));
      return end;
    }
    AppendUtf8(out_, static_cast<char32_t>(value));
    return end;
  }

  void Error(std::size_t start, std::size_t end, std::string detail) {
    const Pos from = AdvancePos(tok_.range.start, bytes_.substr(0, start));
    const Pos to = AdvancePos(from, bytes_.substr(start, end - start));
    diags_.AddError("Invalid escape sequence", std::move(detail),
                    Range{tok_.range.filename, from, to});
  }

  const Token& tok_;
  std::string_view bytes_;
  bool backslash_;  // backslash escapes are decoded (in a quoted string)
  Diagnostics& diags_;
  std::string out_;
};

}  // namespace

bool LiteralIsVerbatim(const Token& tok) {
  return NextSpecial(tok.bytes, 0, IsQuoted(tok)) == tok.bytes.size();
}

std::string DecodeStringLiteral(const Token& tok, Diagnostics& diags) {
  return LiteralDecoder(tok, diags).Decode();
}

}  // namespace kelvane::hcl
