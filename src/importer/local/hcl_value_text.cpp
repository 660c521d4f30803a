/*
 * Renders a JSON value as HCL text by switching on its kind. Lists and maps call back into
 * TokensForValue for each element, so nesting is handled by recursion, and the first element that
 * fails ends the whole rendering with its error. Number texts that may carry an exponent pass
 * through base::PlainFromScientific.
 */
#include "importer/local/hcl_value_text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "hcl/writer.hpp"

namespace kelvane::importer::local {
namespace {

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
  // Without this return an empty map would come out as a brace on each of two lines.
  if (map.empty()) return std::string("{}");
  // nlohmann keeps object keys in a std::map, whose order is byte order.
  std::string out = "{";
  for (const auto& [key, element] : map.items()) {
    KELVANE_TRY(std::string text, TokensForValue(element));
    // The line break goes before each entry, so the closing "\n}" ends the last one.
    out += "\n";
    out += hcl::write::QuoteTemplateText(key);
    out += " = ";
    out += text;
  }
  out += "\n}";
  return out;
}

}  // namespace

std::string PlainDecimal(double value) {
  // fmt gives the shortest text that round-trips, which may have an exponent: 1e21 becomes
  // "1e+21", then a 1 followed by 21 zeros.
  return base::PlainFromScientific(fmt::format("{}", value));
}

Result<std::string> TokensForValue(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return std::string("null");
    case Type::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    case Type::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Kept apart from the signed case because values above the int64 maximum would not survive
    // that conversion.
    case Type::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Type::number_float: {
      const double d = value.get<double>();
      // HCL has no literal for infinity or NaN.
      if (!std::isfinite(d)) return Fail("unknown type non-finite number");
      return PlainDecimal(d);
    }
    case Type::string: {
      const auto& text = value.get_ref<const std::string&>();
      // Drops the leading "${" and the final "}": the 13 characters of "${var.region}" give
      // substr(2, 10), which is "var.region".
      if (hcl::write::IsSingleInterpolation(text)) return text.substr(2, text.size() - 3);
      return hcl::write::QuoteTemplateText(text);
    }
    // An exact number is held as a binary value, so this kind is refused only when it is not one.
    case Type::binary:
      // Numbers from the configuration keep their decimal text.
      if (base::IsExactNumber(value))
        return base::PlainFromScientific(base::ExactNumberText(value));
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
