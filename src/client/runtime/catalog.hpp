#pragma once

// The catalog of a client's generated records and enumerations, for the tests that check every
// one of them against the rules of the record family.

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "client/runtime/record.hpp"

namespace kelvane::client::runtime {

struct RecordEntry {
  const RecordDescriptor& (*descriptor)() = nullptr;
};

struct EnumEntry {
  std::string_view name;
  std::span<const std::string_view> values;
  // Reads a JSON text into a fresh value and gives the text it holds, or the reading's error.
  Result<std::string> (*unmarshal)(std::string_view json) = nullptr;
};

template <typename E>
EnumEntry MakeEnumEntry() {
  return EnumEntry{E::kEnumName, std::span<const std::string_view>(E::kAllowedValues),
                   [](std::string_view json) -> Result<std::string> {
                     E value;
                     KELVANE_CHECK(value.UnmarshalJSON(json));
                     return value.Value();
                   }};
}

}  // namespace kelvane::client::runtime
