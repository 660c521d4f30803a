#pragma once

// The JSON codec of the platform API records: how every kind of value is read from a JsonDoc
// node, written as JSON text and turned into an Any for ToMap. The codec is one piece of code
// (codec.cpp) that reads the description of a value's type (types.hpp); kTypeOf<T> describes a
// C++ type, with the few operations on it that only its own type can do.
//
// Value kinds and their C++ types:
//   string, bool, int32, int64, float32, float64   std::string, bool, int32_t, ...
//   date-time                                      Time
//   any JSON value                                 Any (nlohmann::json; numbers read as double)
//   list of X / map of string to X                 std::vector<X> / std::map<std::string, X>
//   record X / enumeration X                       the generated class
//   optional X (absent or present)                 std::optional<X>
//   nullable X (absent, null or a value)           Nullable<X>
//   a record that contains itself                  Box<X> (absent or present, on the heap)
//
// Reading follows encoding/json: a JSON kind that does not fit the property is noted and reading
// goes on (the first such mismatch is the error); a failure inside a nested record, enumeration,
// nullable wrapper or date-time ends the reading at once with that failure unchanged.

#include <concepts>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "client/runtime/enum.hpp"
#include "client/runtime/json.hpp"
#include "client/runtime/nullable.hpp"
#include "client/runtime/record.hpp"
#include "client/runtime/time.hpp"
#include "client/runtime/types.hpp"

namespace kelvane::client::runtime {

// A whole JSON text read into the value at `out` of the described type (a mismatch at the top is
// the error), and a value written as JSON text.
Result<void> UnmarshalDescribed(std::string_view json, void* out, const TypeDesc& type);
Result<std::string> MarshalDescribed(const void* value, const TypeDesc& type);
// A whole JSON text read into a value that was just made (a record is read straight into it);
// false, leaving the value as it is, when the text is JSON null.
Result<bool> UnmarshalFresh(std::string_view json, void* out, const TypeDesc& type);

// --- Describing C++ types -------------------------------------------------------------------

template <typename E>
concept StringEnumeration = requires {
  E::kEnumName;
  E::kAllowedValues;
}
&&std::is_base_of_v<StringEnum<E>, E>;

// A generated record R is described by `const RecordDescriptor& DescribeRecord(const R*)`, found
// by argument-dependent lookup.
template <typename R>
concept DescribedRecord = requires(const R* r) {
  { DescribeRecord(r) } -> std::same_as<const RecordDescriptor&>;
};

template <typename T>
constexpr ValueLife LifeOf() {
  return ValueLife{
      sizeof(T),
      alignof(T),
      [](void* at) { ::new (at) T(); },
      [](void* at) { static_cast<T*>(at)->~T(); },
  };
}

// The operations below that run only on rare paths (a failed reading, a value read as null) are
// cold: made small, they call the destructors of records rather than repeat them.

template <typename L>
[[gnu::cold]] void ClearList(L& list) {
  L().swap(list);  // the elements go with the list's own destructor
}

template <typename L>
void* FreshList(void* list, size_t n) {
  L& l = *static_cast<L*>(list);
  if (!l.empty()) ClearList(l);  // a list read twice
  if (!l.empty()) __builtin_unreachable();
  l = L(n);
  return l.data();
}

template <typename L>
[[gnu::cold]] void TruncateList(void* list, size_t n) {
  L& l = *static_cast<L*>(list);
  while (l.size() > n) l.pop_back();
}

template <typename L>
inline constexpr ListOps kListOps{
    LifeOf<L>(),
    sizeof(typename L::value_type),
    [](const void* list) -> size_t { return static_cast<const L*>(list)->size(); },
    [](const void* list) -> void* { return const_cast<L*>(static_cast<const L*>(list))->data(); },
    &FreshList<L>,
    &TruncateList<L>,
    [](void* a, void* b) { static_cast<L*>(a)->swap(*static_cast<L*>(b)); },
};

template <typename M>
inline constexpr MapOps kMapOps{
    LifeOf<typename M::mapped_type>(),
    [](void* map) { static_cast<M*>(map)->clear(); },
    [](void* map, std::string key, void* value) {
      static_cast<M*>(map)->insert_or_assign(
          std::move(key), std::move(*static_cast<typename M::mapped_type*>(value)));
    },
    [](const void* map, MapVisitor visit, void* context) {
      for (const auto& [key, value] : *static_cast<const M*>(map)) {
        if (!visit(context, key, &value)) return false;
      }
      return true;
    },
    [](void* a, void* b) { static_cast<M*>(a)->swap(*static_cast<M*>(b)); },
};

template <typename O>
[[gnu::cold]] void ResetOptional(void* optional) {
  static_cast<O*>(optional)->reset();
}

// std::optional<X> and Box<X>.
template <typename O>
inline constexpr OptionalOps kOptionalOps{
    [](const void* o) { return static_cast<const O*>(o)->has_value(); },
    [](const void* o) -> void* { return &**static_cast<O*>(const_cast<void*>(o)); },
    [](void* o) -> void* {
      O& optional = *static_cast<O*>(o);
      if (optional.has_value()) __builtin_unreachable();  // made only on an absent optional
      return &optional.emplace();
    },
    &ResetOptional<O>,
};

template <typename T>
inline constexpr NullableOps kNullableOps{
    LifeOf<T>(),
    [](const void* n) { return static_cast<const Nullable<T>*>(n)->IsSet(); },
    [](const void* n) -> const void* { return static_cast<const Nullable<T>*>(n)->Get(); },
    [](void* n, void* value) {
      auto* nullable = static_cast<Nullable<T>*>(n);
      if (value == nullptr) {
        nullable->Set(std::nullopt);
      } else {
        nullable->Set(std::move(*static_cast<T*>(value)));
      }
    },
    [](void* a, void* b) {
      std::swap(*static_cast<Nullable<T>*>(a), *static_cast<Nullable<T>*>(b));
    },
};

template <typename T>
constexpr TypeDesc DescribeType() {
  if constexpr (DescribedRecord<T>) {
    return TypeDesc{.kind = TypeKind::kRecord, .record = &DescriptorOf<T>};
  } else if constexpr (StringEnumeration<T>) {
    static_assert(std::is_standard_layout_v<T>, "the codec reads an enumeration as its text");
    return TypeDesc{.kind = TypeKind::kEnum,
                    .enum_name = T::kEnumName,
                    .enum_values = std::span<const std::string_view>(T::kAllowedValues)};
  } else {
    static_assert(sizeof(T) == 0, "no JSON encoding for this type");
  }
}

// The description of the C++ type T.
template <typename T>
inline constexpr TypeDesc kTypeOf = DescribeType<T>();

template <>
inline constexpr TypeDesc kTypeOf<std::string>{.kind = TypeKind::kString};
template <>
inline constexpr TypeDesc kTypeOf<bool>{.kind = TypeKind::kBool};
template <>
inline constexpr TypeDesc kTypeOf<int32_t>{.kind = TypeKind::kInt32};
template <>
inline constexpr TypeDesc kTypeOf<int64_t>{.kind = TypeKind::kInt64};
template <>
inline constexpr TypeDesc kTypeOf<float>{.kind = TypeKind::kFloat32};
template <>
inline constexpr TypeDesc kTypeOf<double>{.kind = TypeKind::kFloat64};
template <>
inline constexpr TypeDesc kTypeOf<Time>{.kind = TypeKind::kTime};
template <>
inline constexpr TypeDesc kTypeOf<Any>{.kind = TypeKind::kAny};

template <typename T, typename A>
inline constexpr TypeDesc kTypeOf<std::vector<T, A>>{
    .kind = TypeKind::kList, .elem = &kTypeOf<T>, .list = &kListOps<std::vector<T, A>>};
template <typename T, typename C, typename A>
inline constexpr TypeDesc kTypeOf<std::map<std::string, T, C, A>>{
    .kind = TypeKind::kMap, .elem = &kTypeOf<T>, .map = &kMapOps<std::map<std::string, T, C, A>>};
template <typename T>
inline constexpr TypeDesc kTypeOf<std::optional<T>>{
    .kind = TypeKind::kOptional, .elem = &kTypeOf<T>, .optional = &kOptionalOps<std::optional<T>>};
template <typename T>
inline constexpr TypeDesc kTypeOf<Box<T>>{
    .kind = TypeKind::kOptional, .elem = &kTypeOf<T>, .optional = &kOptionalOps<Box<T>>};
template <typename T>
inline constexpr TypeDesc kTypeOf<Nullable<T>>{
    .kind = TypeKind::kNullable, .elem = &kTypeOf<T>, .nullable = &kNullableOps<T>};

// --- Whole JSON texts -----------------------------------------------------------------------

// Reads a whole JSON text into `out` (a record, a list or map of them, an Any, ...): the text is
// checked whole first, then read; a type mismatch at the top is the error.
template <typename T>
Result<void> UnmarshalValue(std::string_view json, T& out) {
  return UnmarshalDescribed(json, &out, kTypeOf<T>);
}

template <typename T>
Result<std::string> MarshalValue(const T& value) {
  return MarshalDescribed(&value, kTypeOf<T>);
}

template <typename T>
Result<std::string> Nullable<T>::MarshalJSON() const {
  return MarshalValue(*this);
}

template <typename T>
Result<void> Nullable<T>::UnmarshalJSON(std::string_view json) {
  is_set_ = true;
  T value{};
  KELVANE_TRY(const bool read, UnmarshalFresh(json, &value, kTypeOf<T>));
  if (read) {
    value_ = std::move(value);
  } else {
    value_.reset();
  }
  return {};
}

}  // namespace kelvane::client::runtime
