#pragma once

// Parameter and header encoding shared by every operation of both clients: the choice of the
// Content-Type and Accept headers, the text of a path parameter, and the encoding of one
// parameter value into the query values, the form values or the header map.
//
// A parameter's value is first taken apart into a ParamValue (ParamValueOf, through the
// description of its type), whose kinds mirror the encoding rules.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/runtime/json.hpp"
#include "client/runtime/operation.hpp"
#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {

// Query values and form values: every key with its values in the order they were added.
using ValueLists = std::map<std::string, std::vector<std::string>>;
// The header map of an operation: one value per key, the key spelled as given.
using HeaderMap = std::map<std::string, std::string>;

// "" for an empty list; "application/json" when any entry equals it ignoring case; else the
// first entry.
std::string SelectHeaderContentType(std::span<const std::string_view> types);
// "" for an empty list; "application/json" when any entry equals it ignoring case; else all
// entries joined with "," (no spaces).
std::string SelectHeaderAccept(std::span<const std::string_view> types);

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

// The ParamValue of a value of a described type: a record through its map, an optional value by
// what it holds (nothing when absent), lists and maps element by element.
ParamValue ParamValueOf(const void* value, const TypeDesc& type);

}  // namespace kelvane::client::runtime
