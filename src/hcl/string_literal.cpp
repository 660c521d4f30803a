#include "hcl/string_literal.hpp"

#include <array>
#include <cstdint>

#include <fmt/core.h>

#include "hcl/text.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class LiteralDecoder {
 public:
  LiteralDecoder(const Token& tok, Diagnostics& diags)
      : tok_(tok),
        bytes_(tok.bytes),
        special_(tok.type == TokenType::kQuotedLit ? kTemplateSign | kBackslash : kTemplateSign),
        diags_(diags) {}

  std::string Decode() {
    // Most pieces have nothing to decode: copy runs of plain bytes at once. Decoding never
    // makes a piece longer.
    out_.reserve(bytes_.size());
    std::size_t i = 0;
    while (i < bytes_.size()) {
      std::size_t special = i;
      while (special < bytes_.size() && !IsSpecial(bytes_[special])) ++special;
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
  // `$` and `%` (which may start `$${` or `%%{`) and, in a quoted string, the backslash; one
  // table look-up a byte, as most pieces are long runs of plain text.
  bool IsSpecial(char c) const { return (kSpecial[static_cast<unsigned char>(c)] & special_) != 0; }

  static constexpr std::uint8_t kTemplateSign = 1;
  static constexpr std::uint8_t kBackslash = 2;
  static constexpr std::array<std::uint8_t, 256> kSpecial = [] {
    std::array<std::uint8_t, 256> table{};
    table['$'] = kTemplateSign;
    table['%'] = kTemplateSign;
    table['\\'] = kBackslash;
    return table;
  }();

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
  std::uint8_t special_;  // which kSpecial bits mark a byte to stop at
  Diagnostics& diags_;
  std::string out_;
};

}  // namespace

std::string DecodeStringLiteral(const Token& tok, Diagnostics& diags) {
  return LiteralDecoder(tok, diags).Decode();
}

}  // namespace kelvane::hcl
