#include "importer/local/hcl_value_text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/json_writer.hpp"

namespace kelvane::importer::local {
namespace {

// Printable as Go's unicode.IsPrint counts it: letters, marks, numbers, punctuation, symbols
// and the ASCII space.
bool IsPrintable(utf8proc_int32_t rune) {
  if (rune == ' ') return true;
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendControlEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      out += fmt::format("\\x{:02x}", byte);
  }
}

// Expands a shortest-form double text such as "1.5e-07" or "-1e+21" into plain notation.
std::string ExpandExponent(const std::string& text) {
  const auto e = text.find_first_of("eE");
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  int int_len = 0;  // digits before the decimal point in `mantissa`
  bool seen_point = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits += c;
    if (!seen_point) ++int_len;
  }
  int point = int_len + exponent;  // position of the decimal point within `digits`
  while (point > 1 && digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --point;
  }
  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    plain = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
  }
  return sign + plain;
}

std::string_view TypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::binary:
      return "binary";
    case nlohmann::json::value_t::discarded:
      return "discarded";
    default:
      return value.type_name();
  }
}

Result<std::string> ListText(const nlohmann::json& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& element : list) {
    KELVANE_TRY(std::string text, TokensForValue(element));
    if (!first) out += ", ";
    out += text;
    first = false;
  }
  out += "]";
  return out;
}

Result<std::string> MapText(const nlohmann::json& map) {
  if (map.empty()) return std::string("{}");
  // nlohmann keeps object keys in a std::map, whose order is byte order.
  std::string out = "{";
  for (const auto& [key, element] : map.items()) {
    KELVANE_TRY(std::string text, TokensForValue(element));
    out += "\n";
    out += QuoteText(key);
    out += " = ";
    out += text;
  }
  out += "\n}";
  return out;
}

}  // namespace

bool IsSingleInterpolation(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "${") return false;
  int depth = 1;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      ++depth;
      ++i;
    } else if (c == '}') {
      if (depth == 1) return i == text.size() - 1;
      --depth;
    }
  }
  return false;
}

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7f) {
        AppendControlEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    utf8proc_int32_t rune = 0;
    const auto len =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &rune);
    if (len <= 0) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    if (IsPrintable(rune)) {
      out.append(text.substr(i, static_cast<size_t>(len)));
    } else if (rune < 0x10000) {
      out += fmt::format("\\u{:04x}", rune);
    } else {
      out += fmt::format("\\U{:08x}", rune);
    }
    i += static_cast<size_t>(len);
  }
  out += '"';
  return out;
}

std::string PlainDecimal(double value) { return ExpandExponent(fmt::format("{}", value)); }

Result<std::string> TokensForValue(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return std::string("null");
    case Type::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    case Type::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Type::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Type::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) return Fail("unknown type non-finite number");
      return PlainDecimal(d);
    }
    case Type::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (IsSingleInterpolation(text)) return text.substr(2, text.size() - 3);
      return QuoteText(text);
    }
    case Type::binary:
      // Numbers from the configuration keep their decimal text.
      if (base::IsExactNumber(value)) return ExpandExponent(base::ExactNumberText(value));
      return Fail("unknown type {}", TypeName(value));
    case Type::array:
      return ListText(value);
    case Type::object:
      return MapText(value);
    default:
      return Fail("unknown type {}", TypeName(value));
  }
}

}  // namespace kelvane::importer::local
