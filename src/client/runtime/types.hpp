#pragma once

// The value types of the platform API records, operation parameters and results, described as
// constant data that the one codec (codec.cpp) reads. Every C++ type that a record member, a
// parameter or a result has is described once by a TypeDesc: its kind, the type of the values it
// holds (lists, maps, optional and nullable values), the record or enumeration it is, and for
// the kinds that hold other values a few tiny operations on the C++ type itself (codec.hpp makes
// them, one set per C++ type, shared by every property of that type).
//
//   kind      C++ type                               described by
//   string, bool, int32, int64, float32, float64    the kind alone
//   Time, any                                       the kind alone
//   list      std::vector<X>                         elem X, ListOps
//   map       std::map<std::string, X>               elem X, MapOps
//   record    a generated record                     its RecordDescriptor
//   enum      a generated enumeration                its name and allowed values
//   optional  std::optional<X>, Box<X>               elem X, OptionalOps
//   nullable  Nullable<X>                            elem X, NullableOps

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::client::runtime {

class RecordDescriptor;

// What a value's type is, for the codec, the schema-driven tests and error messages.
enum class TypeKind : uint8_t {
  kString,
  kBool,
  kInt32,
  kInt64,
  kFloat32,
  kFloat64,
  kTime,
  kAny,
  kList,
  kMap,
  kRecord,
  kEnum,
  kOptional,
  kNullable,
};

// Making and ending a value in storage of the given size and alignment.
struct ValueLife {
  size_t size;
  size_t align;
  void (*construct)(void* at);  // value-initialised
  void (*destroy)(void* at);
};

struct ListOps {
  ValueLife life;  // of the list itself
  size_t stride;   // sizeof an element; the elements lie one after another
  size_t (*size)(const void* list);
  void* (*data)(const void* list);
  // Replaces the list by `n` value-initialised elements and gives the first one.
  void* (*fresh)(void* list, size_t n);
  // Keeps the first `n` elements.
  void (*truncate)(void* list, size_t n);
  void (*swap)(void* a, void* b);
};

// Called for each entry of a map, in key order; returning false stops the walk.
using MapVisitor = bool (*)(void* context, const std::string& key, const void* value);

struct MapOps {
  ValueLife value;
  void (*clear)(void* map);
  // Sets the entry `key` to the value at `value`, moved from there.
  void (*assign)(void* map, std::string key, void* value);
  // Visits every entry; false when the visitor stopped.
  bool (*each)(const void* map, MapVisitor visit, void* context);
  void (*swap)(void* a, void* b);
};

struct OptionalOps {
  bool (*has)(const void* optional);
  void* (*get)(const void* optional);
  // Makes an absent optional hold a value-initialised value, and gives it.
  void* (*emplace)(void* optional);
  void (*reset)(void* optional);
};

struct NullableOps {
  ValueLife value;
  bool (*is_set)(const void* nullable);
  const void* (*get)(const void* nullable);  // the value, nullptr when null or absent
  // Marks the wrapper set, holding the value at `value` (moved from there) or, for nullptr, null.
  void (*set)(void* nullable, void* value);
  void (*swap)(void* a, void* b);
};

struct TypeDesc {
  TypeKind kind;
  const TypeDesc* elem = nullptr;                   // list, map, optional, nullable
  const RecordDescriptor& (*record)() = nullptr;    // record
  std::string_view enum_name{};                     // enum
  std::span<const std::string_view> enum_values{};  // enum
  const ListOps* list = nullptr;
  const MapOps* map = nullptr;
  const OptionalOps* optional = nullptr;
  const NullableOps* nullable = nullptr;
};

// The name of a type in error messages: "string", "int32", "Time", "any", "[]Topology",
// "map[string]string", a record's or an enumeration's name; optional and nullable values are
// named by the type they hold.
std::string TypeName(const TypeDesc& type);

}  // namespace kelvane::client::runtime
