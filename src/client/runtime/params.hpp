#pragma once

// Parameter and header encoding shared by every operation of both clients: the choice of the
// Content-Type and Accept headers, the text of a path parameter, and the encoding of one
// parameter value into the query values, the form values or the header map.
//
// Values of any C++ type that operations pass are first turned into a ParamValue (ToParamValue),
// whose kinds mirror the encoding rules; the encoding itself is not a template.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "client/runtime/json.hpp"
#include "client/runtime/operation_desc.hpp"
#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {

// Query values and form values: every key with its values in the order they were added.
using ValueLists = std::map<std::string, std::vector<std::string>>;
// The header map of an operation: one value per key, the key spelled as given.
using HeaderMap = std::map<std::string, std::string>;

// "" for an empty list; "application/json" when any entry equals it ignoring case; else the
// first entry.
std::string SelectHeaderContentType(const std::vector<std::string_view>& types);
// "" for an empty list; "application/json" when any entry equals it ignoring case; else all
// entries joined with "," (no spaces).
std::string SelectHeaderAccept(const std::vector<std::string_view>& types);

// One parameter value taken apart for encoding.
struct ParamValue {
  struct Float {
    double value;
  };
  struct Other {
    std::string type_name;  // encoded as "<type_name> value"
  };
  using List = std::vector<ParamValue>;
  using Map = std::vector<std::pair<std::string, ParamValue>>;
  // A record taken apart through its ToMap: encoded as a map, or nothing when ToMap failed.
  struct Record {
    std::optional<AnyMap> map;
  };
  std::variant<std::monostate, bool, int64_t, uint64_t, Float, std::string, Time, List, Map, Record,
               Other>
      value;
};

// Adds `value` to the query or form values under `key`. `style` is "form" for query
// parameters, "" for form fields, "deepObject" where list elements go under "key[i]". With the
// format kCsv the elements of a list end up as one value joined with ","; see params.cpp for the
// rules of every kind (floats narrowed to 32 bits, maps under "key[k]", date-times as RFC 3339).
void ParameterAddToQuery(ValueLists& target, std::string_view key, const ParamValue& value,
                         std::string_view style, CollectionFormat format);
// The same into a header map: the key's value is replaced by the text.
void ParameterAddToHeader(HeaderMap& target, std::string_view key, const ParamValue& value,
                          std::string_view style, CollectionFormat format);

// The text of a path parameter: a scalar in its plain form; a record's ToMap entry `name`;
// anything else "".
std::string ParameterValueToString(const ParamValue& value, std::string_view name);

// --- Building ParamValues from C++ values -------------------------------------------------

template <typename T>
concept HasToMap = requires(const T& t) {
  {t.ToMap()};
};
template <typename T>
concept IsStringEnum = requires(const T& t) {
  { t.Value() } -> std::convertible_to<const std::string&>;
  T::kEnumName;
};

ParamValue AnyToParamValue(const Any& value);

// The ParamValue of a value of a described type, as ToParamValue takes a C++ value apart.
ParamValue ParamValueOf(const void* value, const TypeDesc& type);

template <typename T>
ParamValue ToParamValue(const T& value);

namespace detail {
template <typename>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename>
inline constexpr bool kIsVector = false;
template <typename T, typename A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;
template <typename>
inline constexpr bool kIsStringMap = false;
template <typename T, typename C, typename A>
inline constexpr bool kIsStringMap<std::map<std::string, T, C, A>> = true;
}  // namespace detail

template <typename T>
ParamValue ToParamValue(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return {value};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return {static_cast<int64_t>(value)};
  } else if constexpr (std::is_integral_v<T>) {
    return {static_cast<uint64_t>(value)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {ParamValue::Float{static_cast<double>(value)}};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(value))};
  } else if constexpr (std::is_same_v<T, Time>) {
    return {value};
  } else if constexpr (std::is_same_v<T, Any>) {
    return AnyToParamValue(value);
  } else if constexpr (IsStringEnum<T>) {
    return {std::string(value.Value())};
  } else if constexpr (detail::kIsOptional<T>) {
    if (!value) return {};
    return ToParamValue(*value);
  } else if constexpr (detail::kIsVector<T>) {
    ParamValue::List list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(ToParamValue(element));
    return {std::move(list)};
  } else if constexpr (detail::kIsStringMap<T>) {
    ParamValue::Map map;
    for (const auto& [k, v] : value) map.emplace_back(k, ToParamValue(v));
    return {std::move(map)};
  } else if constexpr (HasToMap<T>) {
    auto map = value.ToMap();
    if (!map) return {ParamValue::Record{std::nullopt}};
    return {ParamValue::Record{std::move(*map)}};
  } else {
    static_assert(sizeof(T) == 0, "no parameter encoding for this type");
  }
}

}  // namespace kelvane::client::runtime
