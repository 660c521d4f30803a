/*
 * Turns a JSON value tree into text by recursive descent, appending to one string owned by the
 * caller. AppendJson starts a Writer at depth 0, arrays and objects call back into Write one level
 * deeper, and the first failure passes up through the levels and ends the output where it stands.
 * Decimal text that must not go through a double travels as a binary value with its own subtype,
 * which ExactNumber sets and the Writer looks for.
 */
#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "base/strings.hpp"

namespace kelvane::base {

namespace {

// The binary subtype that marks an exact decimal number; no JSON input produces binary values.
constexpr std::uint64_t kExactNumberSubtype = 0x4b4e;  // "KN"

// Both members are references, so a Writer must not outlive the string and the format it was
// given; AppendJson uses it as a temporary within one call.
class Writer {
 public:
  Writer(std::string& out, const JsonFormat& format) : out_(out), format_(format) {}

  Result<void> Write(const nlohmann::json& value, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
      case Type::null:
        out_ += "null";
        return {};
      case Type::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return {};
      // Signed and unsigned integers are read as their own types, since a detour through double
      // would round values beyond 2^53.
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

 private:
  Result<void> WriteExactNumber(const nlohmann::json& value) {
    if (!IsExactNumber(value)) return Fail("json: unsupported type: binary");
    std::string text = ExactNumberText(value);
    // ExactNumber stores its text unchecked, so a malformed literal first shows up here, before
    // any of it reaches the output.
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

  // Does nothing in compact form, so callers need not ask first. Items are placed at depth + 1 and
  // the closing bracket at depth: with prefix ">" and a tab as indent, a top-level member starts
  // with ">", then one tab, and its closing brace with ">" alone.
  void NewLine(int depth) {
    if (!Indented()) return;
    out_ += '\n';
    out_ += format_.prefix;
    for (int i = 0; i < depth; ++i) out_ += format_.indent;
  }

  std::string& out_;
  const JsonFormat& format_;
};

// Go's encoding/json form: shortest round trip, exponent only below 1e-6 or from 1e21 on, and
// an exponent without a leading zero ("1e-7"). Plain numbers are the shortest digits in exponent
// form made plain: std::to_chars in fixed notation would break a tie in length towards the exact
// value (12345678901234567168 rather than the shortest digits, 12345678901234567000).
template <typename Float>
Result<std::string> FormatFloat(Float value) {
  if (std::isnan(value) || std::isinf(value)) {
    return Fail("json: unsupported value: {}",
                std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
  }
  // Zero is excluded because it lies below 1e-6 and would otherwise come out in exponent form. The
  // limits are cast to Float so that a 32-bit value is compared with the limit rounded the same
  // way: 1e-6f is slightly less than the double 1e-6, yet must stay plain.
  const Float magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude < static_cast<Float>(1e-6) ||
                                             magnitude >= static_cast<Float>(1e21));
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  if (ec != std::errc()) return Fail("json: cannot format number");
  std::string text(buffer, end);
  if (!scientific) return PlainFromScientific(text);
  // "1e-07" becomes "1e-7"; positive exponents have two digits already.
  const size_t n = text.size();
  // to_chars writes at least two exponent digits. In "1e-07" the 'e' is fourth from the end and
  // the zero is erased; "1e-10" has no zero there, and "1e-100" has no 'e' there.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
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

// Walks the grammar once from left to right; `digit` checks the bounds itself, so it may be asked
// about an index past the end.
bool IsJsonNumber(std::string_view s) {
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero ends the integer part: for "01" the walk stops at index 1, and the length
  // comparison at the end rejects the text.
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

Result<void> AppendJson(std::string& out, const nlohmann::json& value, const JsonFormat& format) {
  return Writer(out, format).Write(value, 0);
}

Result<std::string> WriteJson(const nlohmann::json& value, const JsonFormat& format) {
  std::string out;
  // On failure the partly written text is dropped with the local string, unlike with AppendJson.
  KELVANE_CHECK(AppendJson(out, value, format));
  return out;
}

Result<std::string> WriteJsonIndent(const nlohmann::json& value, std::string_view prefix,
                                    std::string_view indent) {
  // The fields are set by position, so swapping the two strings or the two flags in JsonFormat
  // would still compile but change the output.
  return WriteJson(value, JsonFormat{true, std::string(prefix), std::string(indent), true});
}

}  // namespace kelvane::base
