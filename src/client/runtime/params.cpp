#include "client/runtime/params.hpp"

#include <charconv>
#include <cmath>

#include <fmt/core.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "client/runtime/enum.hpp"
#include "client/runtime/record.hpp"
#include "client/runtime/types.hpp"

// How parameter values become texts:
//   - no value at all: "null";
//   - booleans "true"/"false", integers in decimal;
//   - floats narrowed to 32 bits, then the shortest text that reads back as that value, with an
//     exponent ("1e-05", "1.234567e+06") when the decimal exponent is below -4 or 6 or more;
//     "+Inf", "-Inf" and "NaN" for the values that have no digits;
//   - texts as they are; date-times as RFC 3339;
//   - lists element by element under the same key ("key[i]" in the deepObject style);
//   - maps entry by entry under "key[k]", nested maps nesting the brackets;
//   - records through their map (nothing when the map could not be made);
//   - anything else "<type> value".

namespace kelvane::client::runtime {

namespace {

bool IsJson(std::string_view type) { return base::AsciiLower(type) == "application/json"; }

bool AnyIsJson(std::span<const std::string_view> types) {
  return std::any_of(types.begin(), types.end(), IsJson);
}

// The shortest text of `value` in the %g style with the exponent threshold of shortest output:
// exponent form when the decimal exponent is below -4 or at least 6.
template <typename Float>
std::string ShortestG(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  const auto scientific =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<size_t>(scientific.ptr - buffer));
  const size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (exponent < -4 || exponent >= 6) return std::string(text);
  return base::PlainFromScientific(text);
}

// The plain text of a JSON value, as a record's map entry is printed in a path.
std::string PlainJsonText(const Any& value) {
  switch (value.type()) {
    case Any::value_t::string:
      return value.get<std::string>();
    case Any::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Any::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Any::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Any::value_t::number_float:
      return ShortestG(value.get<double>());
    case Any::value_t::array: {
      std::vector<std::string> items;
      for (const auto& item : value) items.push_back(PlainJsonText(item));
      return base::FormatList(items);
    }
    case Any::value_t::object: {
      std::vector<std::string> items;
      for (const auto& [k, v] : value.items()) items.push_back(k + ":" + PlainJsonText(v));
      return "map" + base::FormatList(items);
    }
    default:
      return "";
  }
}

ParamValue AnyToParamValue(const Any& value);

ParamValue::Map RecordEntries(const AnyMap& map) {
  ParamValue::Map entries;
  entries.reserve(map.size());
  for (const auto& [k, v] : map) entries.emplace_back(k, AnyToParamValue(v));
  return entries;
}

// Walks a value down to its texts and hands each one, with the key it goes under, to `add`.
template <typename Add>
void EachText(std::string_view key, const ParamValue& value, std::string_view style,
              const Add& add) {
  const auto each_entry = [&](const ParamValue::Map& map) {
    for (const auto& [k, v] : map) EachText(fmt::format("{}[{}]", key, k), v, style, add);
  };
  std::visit(
      [&]<typename T>(const T& v) {
        if constexpr (std::is_same_v<T, std::monostate>) {
          add(key, "null");
        } else if constexpr (std::is_same_v<T, bool>) {
          add(key, v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          add(key, std::to_string(v));
        } else if constexpr (std::is_same_v<T, ParamValue::Float>) {
          add(key, ShortestG(static_cast<float>(v.value)));
        } else if constexpr (std::is_same_v<T, std::string>) {
          add(key, v);
        } else if constexpr (std::is_same_v<T, Time>) {
          add(key, FormatRFC3339(v));
        } else if constexpr (std::is_same_v<T, ParamValue::List>) {
          for (size_t i = 0; i < v.size(); ++i) {
            if (style == "deepObject") {
              EachText(fmt::format("{}[{}]", key, i), v[i], style, add);
            } else {
              EachText(key, v[i], style, add);
            }
          }
        } else if constexpr (std::is_same_v<T, ParamValue::Map>) {
          each_entry(v);
        } else if constexpr (std::is_same_v<T, ParamValue::Record>) {
          if (v.map) each_entry(RecordEntries(*v.map));
        } else if constexpr (std::is_same_v<T, ParamValue::Other>) {
          add(key, v.type_name + " value");
        }
      },
      value.value);
}

ParamValue AnyToParamValue(const Any& value) {
  switch (value.type()) {
    case Any::value_t::null:
      return {};
    case Any::value_t::boolean:
      return {value.get<bool>()};
    case Any::value_t::number_integer:
      return {value.get<int64_t>()};
    case Any::value_t::number_unsigned:
      return {value.get<uint64_t>()};
    case Any::value_t::number_float:
      return {ParamValue::Float{value.get<double>()}};
    case Any::value_t::string:
      return {value.get<std::string>()};
    case Any::value_t::array: {
      ParamValue::List list;
      list.reserve(value.size());
      for (const auto& item : value) list.push_back(AnyToParamValue(item));
      return {std::move(list)};
    }
    case Any::value_t::object:
      return {RecordEntries(value.get_ref<const AnyMap&>())};
    default:
      break;
  }
  if (base::IsExactNumber(value)) return {base::ExactNumberText(value)};
  return {ParamValue::Other{"[]uint8"}};
}

}  // namespace

std::string SelectHeaderContentType(std::span<const std::string_view> types) {
  if (types.empty()) return "";
  if (AnyIsJson(types)) return "application/json";
  return std::string(types.front());
}

std::string SelectHeaderAccept(std::span<const std::string_view> types) {
  if (types.empty()) return "";
  if (AnyIsJson(types)) return "application/json";
  std::string joined;
  for (const std::string_view type : types) {
    if (!joined.empty()) joined += ',';
    joined += type;
  }
  return joined;
}

void ParameterAddToQuery(ValueLists& target, std::string_view key, const ParamValue& value,
                         std::string_view style, CollectionFormat format) {
  EachText(key, value, style, [&](std::string_view k, std::string text) {
    std::vector<std::string>& values = target[std::string(k)];
    // A csv list ends up as one value: each further element joins the first value, unless that
    // value is empty (then the elements stay apart, as they would without csv).
    if (format == CollectionFormat::kCsv && !values.empty() && !values.front().empty()) {
      std::string joined = values.front() + "," + text;
      values.assign(1, std::move(joined));
      return;
    }
    values.push_back(std::move(text));
  });
}

void ParameterAddToHeader(HeaderMap& target, std::string_view key, const ParamValue& value,
                          std::string_view style, CollectionFormat) {
  EachText(key, value, style,
           [&](std::string_view k, std::string text) { target[std::string(k)] = std::move(text); });
}

std::string ParameterValueToString(const ParamValue& value, std::string_view name) {
  return std::visit(
      [&]<typename T>(const T& v) -> std::string {
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, ParamValue::Float>) {
          return ShortestG(v.value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Time>) {
          return FormatRFC3339(v);
        } else if constexpr (std::is_same_v<T, ParamValue::Record>) {
          if (!v.map) return "";
          const auto found = v.map->find(std::string(name));
          return found == v.map->end() ? "" : PlainJsonText(found->second);
        } else {
          return "";
        }
      },
      value.value);
}

ParamValue ParamValueOf(const void* value, const TypeDesc& type) {
  switch (type.kind) {
    case TypeKind::kString:
      return {*static_cast<const std::string*>(value)};
    case TypeKind::kBool:
      return {*static_cast<const bool*>(value)};
    case TypeKind::kInt32:
      return {static_cast<int64_t>(*static_cast<const int32_t*>(value))};
    case TypeKind::kInt64:
      return {*static_cast<const int64_t*>(value)};
    case TypeKind::kFloat32:
      return {ParamValue::Float{static_cast<double>(*static_cast<const float*>(value))}};
    case TypeKind::kFloat64:
      return {ParamValue::Float{*static_cast<const double*>(value)}};
    case TypeKind::kTime:
      return {*static_cast<const Time*>(value)};
    case TypeKind::kAny:
      return AnyToParamValue(*static_cast<const Any*>(value));
    case TypeKind::kEnum:
      return {EnumTextAccess::Text(value)};
    case TypeKind::kRecord:
      return {ParamValue::Record{RecordToMap(type.record(), value)}};
    case TypeKind::kOptional:
      if (!type.optional->has(value)) return {};
      return ParamValueOf(type.optional->get(value), *type.elem);
    case TypeKind::kList: {
      const ListOps& ops = *type.list;
      const size_t size = ops.size(value);
      const auto* element = static_cast<const char*>(ops.data(value));
      ParamValue::List list;
      list.reserve(size);
      for (size_t i = 0; i < size; ++i, element += ops.stride) {
        list.push_back(ParamValueOf(element, *type.elem));
      }
      return {std::move(list)};
    }
    case TypeKind::kMap: {
      struct Entries {
        const TypeDesc& elem;
        ParamValue::Map map;
      } entries{*type.elem, {}};
      type.map->each(
          value,
          [](void* context, const std::string& key, const void* element) {
            auto& e = *static_cast<Entries*>(context);
            e.map.emplace_back(key, ParamValueOf(element, e.elem));
            return true;
          },
          &entries);
      return {std::move(entries.map)};
    }
    case TypeKind::kNullable:
      break;  // no parameter is nullable
  }
  return {};
}

}  // namespace kelvane::client::runtime
