#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "base/strings.hpp"

namespace kelvane::base {

namespace {

// The binary subtype that marks an exact decimal number; no JSON input produces binary values.
constexpr std::uint64_t kExactNumberSubtype = 0x4b4e;  // "KN"

class Writer {
 public:
  explicit Writer(const JsonFormat& format) : format_(format) {}

  Result<void> Write(const nlohmann::json& value, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
      case Type::null:
        out_ += "null";
        return {};
      case Type::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return {};
      case Type::number_integer:
        out_ += std::to_string(value.get<std::int64_t>());
        return {};
      case Type::number_unsigned:
        out_ += std::to_string(value.get<std::uint64_t>());
        return {};
      case Type::number_float: {
        KELVANE_TRY(std::string text, FormatJsonFloat(value.get<double>()));
        out_ += text;
        return {};
      }
      case Type::string:
        AppendJsonString(out_, value.get_ref<const std::string&>(),
                         {.escape_html = format_.escape_html});
        return {};
      case Type::binary:
        return WriteExactNumber(value);
      case Type::array:
        return WriteArray(value, depth);
      case Type::object:
        return WriteObject(value, depth);
      case Type::discarded:
        break;
    }
    return Fail("json: unsupported value: discarded");
  }

  std::string Take() { return std::move(out_); }

 private:
  Result<void> WriteExactNumber(const nlohmann::json& value) {
    if (!IsExactNumber(value)) return Fail("json: unsupported type: binary");
    std::string text = ExactNumberText(value);
    if (!IsJsonNumber(text)) return Fail("json: invalid number literal {}", Quote(text));
    out_ += text;
    return {};
  }

  Result<void> WriteArray(const nlohmann::json& array, int depth) {
    if (array.empty()) {
      out_ += "[]";
      return {};
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : array) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      KELVANE_CHECK(Write(item, depth + 1));
    }
    NewLine(depth);
    out_ += ']';
    return {};
  }

  Result<void> WriteObject(const nlohmann::json& object, int depth) {
    if (object.empty()) {
      out_ += "{}";
      return {};
    }
    out_ += '{';
    bool first = true;
    // nlohmann::json keeps object members in a std::map: iteration is in byte order of keys.
    for (const auto& [key, item] : object.items()) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendJsonString(out_, key, {.escape_html = format_.escape_html});
      out_ += Indented() ? ": " : ":";
      KELVANE_CHECK(Write(item, depth + 1));
    }
    NewLine(depth);
    out_ += '}';
    return {};
  }

  bool Indented() const { return format_.indented; }

  void NewLine(int depth) {
    if (!Indented()) return;
    out_ += '\n';
    out_ += format_.prefix;
    for (int i = 0; i < depth; ++i) out_ += format_.indent;
  }

  const JsonFormat& format_;
  std::string out_;
};

}  // namespace

namespace {

// Go's encoding/json form: the shortest digits that read back as the same value, in plain
// decimal notation, or with an exponent (without a leading zero: "1e-7") below 1e-6 and from 1e21
// on. The plain form is built from the shortest digits too: printf-style fixed notation would
// write every digit of a large double exactly (12345678901234567168 for 1.2345678901234567e19,
// which Go writes as 12345678901234567000).
template <typename Float>
Result<std::string> FormatFloat(Float value) {
  if (std::isnan(value) || std::isinf(value)) {
    return Fail("json: unsupported value: {}",
                std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
  }
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  if (ec != std::errc()) return Fail("json: cannot format number");
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  // text: [-]d[.ddd]e(+|-)xx
  const bool negative = text.front() == '-';
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  const Float magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude < static_cast<Float>(1e-6) ||
                                             magnitude >= static_cast<Float>(1e21));
  std::string out = negative ? "-" : "";
  if (scientific) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int abs_exponent = exponent < 0 ? -exponent : exponent;
    if (exponent >= 0 && abs_exponent < 10) out += '0';  // "1e+21" style keeps two digits
    out += std::to_string(abs_exponent);
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return out;
}

}  // namespace

Result<std::string> FormatJsonFloat(double value) { return FormatFloat(value); }
Result<std::string> FormatJsonFloat32(float value) { return FormatFloat(value); }

nlohmann::json ExactNumber(std::string_view decimal_text) {
  return nlohmann::json::binary(
      nlohmann::json::binary_t::container_type(decimal_text.begin(), decimal_text.end()),
      kExactNumberSubtype);
}

bool IsExactNumber(const nlohmann::json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kExactNumberSubtype;
}

std::string ExactNumberText(const nlohmann::json& value) {
  if (!IsExactNumber(value)) return "";
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

bool IsJsonNumber(std::string_view s) {
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

Result<std::string> WriteJson(const nlohmann::json& value, const JsonFormat& format) {
  Writer writer(format);
  KELVANE_CHECK(writer.Write(value, 0));
  return writer.Take();
}

Result<std::string> WriteJsonIndent(const nlohmann::json& value, std::string_view prefix,
                                    std::string_view indent) {
  return WriteJson(value, JsonFormat{true, std::string(prefix), std::string(indent), true});
}

}  // namespace kelvane::base
