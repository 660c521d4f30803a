#pragma once

// Nullable<T>: a property that may be absent, present as JSON null, or present with a value.
//
//   state             IsSet()  Get()
//   absent            false    nullptr
//   present as null   true     nullptr
//   present, value    true     the value
//
// A record writes a nullable property only when it is set (as null when it holds no value); a
// decoded record sets every nullable property that its JSON object names, null included.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {

template <typename T>
class Nullable {
 public:
  Nullable() = default;

  // The value, or nullptr (absent or null alike).
  const T* Get() const { return value_ ? &*value_ : nullptr; }
  T* Get() { return value_ ? &*value_ : nullptr; }
  // Stores the value (nullopt: present as null) and marks the wrapper set.
  void Set(std::optional<T> value) {
    value_ = std::move(value);
    is_set_ = true;
  }
  bool IsSet() const { return is_set_; }
  void Unset() {
    value_.reset();
    is_set_ = false;
  }

  // The value's JSON text, "null" without one (whether set or not).
  Result<std::string> MarshalJSON() const;
  // Marks the wrapper set, then reads the value: null gives no value.
  Result<void> UnmarshalJSON(std::string_view json);

  friend bool operator==(const Nullable& a, const Nullable& b) = default;

 private:
  std::optional<T> value_;
  bool is_set_ = false;
};

using NullableString = Nullable<std::string>;
using NullableInt32 = Nullable<int32_t>;
using NullableTime = Nullable<Time>;

}  // namespace kelvane::client::runtime
