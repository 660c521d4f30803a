#pragma once

// The record family of both platform API clients. A generated record is a class with one public
// member per declared property, in declared order, then (for most records) AdditionalProperties:
// every key of a decoded JSON object that the record does not declare. It derives from
// Record<Self>, which gives ToMap, MarshalJSON and UnmarshalJSON through the record's descriptor:
//
//   const runtime::RecordDescriptor& DescribeRecord(const TopologyMetadataFilesValue*);
//
// The descriptor is constant data that the generator writes: each property (JSON name, field
// name, presence, the member's offset and the description of its type), the decoding variant, the
// required JSON names in check order, and lookup tables of the names. The algorithms themselves
// live once in codec.cpp:
//
// ToMap / MarshalJSON: required properties always, optional ones when present, nullable ones
// when set (null without a value), then the additional properties, which replace a declared
// property of the same name. JSON text is compact, with every object's keys in byte order.
//
// UnmarshalJSON, by variant:
//   plain    the declared properties are read into a fresh record (a key matches its JSON name
//            exactly, else ignoring letter case); what the JSON object holds beyond the declared
//            names (compared exactly) becomes AdditionalProperties; the record is replaced.
//   checked  first the input must be an object (or null) holding no number beyond the range of
//            a 64-bit float, and every required JSON name, in order, must be a key ("no value
//            given for required property <name>"); then as plain.
//   strict   as checked, but a key matching no declared name fails; no additional properties.
//   default  the declared properties are read straight into the record, other keys dropped.
// A failed reading leaves the record exactly as it was.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "client/runtime/any.hpp"
#include "client/runtime/enum.hpp"
#include "client/runtime/nullable.hpp"
#include "client/runtime/time.hpp"
#include "client/runtime/types.hpp"

namespace kelvane::client::runtime {

// Box<X>: an optional record held on the heap, for records that contain themselves. Copies are
// deep.
template <typename T>
class Box {
 public:
  Box() = default;
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T& emplace() {
    ptr_ = std::make_unique<T>();
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

 private:
  std::unique_ptr<T> ptr_;
};

enum class Presence : uint8_t { kRequired, kOptional, kNullable };
enum class Decoding : uint8_t { kPlain, kChecked, kStrict, kDefault };

// Whether an optional or nullable member holds something.
template <typename T>
bool IsPresent(const std::optional<T>& v) {
  return v.has_value();
}
template <typename T>
bool IsPresent(const Box<T>& v) {
  return v.has_value();
}
template <typename T>
bool IsPresent(const Nullable<T>& v) {
  return v.IsSet();
}
// An optional any value held directly is present unless it is JSON null.
bool IsPresent(const Any& v);

// A map held by reference: the outer optional is the holder (present even when it holds no
// map), the inner one the map (written as null when missing).
template <typename T>
using MapRef = std::optional<std::optional<std::map<std::string, T>>>;

struct PropertyDesc {
  std::string_view json_name;   // the key written by ToMap and MarshalJSON
  std::string_view field_name;  // the member and accessor stem
  Presence presence;
  std::string_view read_name;   // the key read by UnmarshalJSON when it differs from json_name
  bool secret;                  // a failed reading never quotes the value
  uint32_t offset;              // of the member in the record
  const TypeDesc* value_type;   // of the member
  std::string_view quoted_key;  // the JSON name quoted, with its colon: "\"name\":"

  std::string_view ReadName() const { return read_name.empty() ? json_name : read_name; }
  void* Member(void* record) const { return static_cast<char*>(record) + offset; }
  const void* Member(const void* record) const { return static_cast<const char*>(record) + offset; }
};

class RecordDescriptor {
 public:
  // What only the record's own C++ type can do: make a fresh record, and delete one.
  struct Ops {
    void* (*create)();
    void (*destroy)(void*);
  };
  // Property indices in byte order of their JSON names, then two open-addressing tables (of a
  // power of two slots each) from a name to 1 + its property index (0: an empty slot): the names
  // read by UnmarshalJSON and the JSON names.
  struct Index {
    std::span<const uint16_t> write_order;
    std::span<const uint16_t> read_table;
    std::span<const uint16_t> name_table;
  };
  static constexpr ptrdiff_t kNoAdditionalProperties = -1;

  constexpr RecordDescriptor(std::string_view name, std::span<const PropertyDesc> properties,
                             Decoding decoding, std::span<const std::string_view> required,
                             Index index, ptrdiff_t additional_offset, Ops ops)
      : name_(name),
        properties_(properties),
        decoding_(decoding),
        required_(required),
        index_(index),
        additional_offset_(additional_offset),
        ops_(ops) {}

  std::string_view Name() const { return name_; }
  std::span<const PropertyDesc> Properties() const { return properties_; }
  Decoding GetDecoding() const { return decoding_; }
  // Required JSON names in check order.
  std::span<const std::string_view> Required() const { return required_; }
  bool HasAdditionalProperties() const { return additional_offset_ != kNoAdditionalProperties; }
  // The record's additional properties, or nullptr for a record without them.
  AnyMap* AdditionalProperties(void* record) const {
    if (!HasAdditionalProperties()) return nullptr;
    return reinterpret_cast<AnyMap*>(static_cast<char*>(record) + additional_offset_);
  }
  const AnyMap* AdditionalProperties(const void* record) const {
    return AdditionalProperties(const_cast<void*>(record));
  }
  const Ops& GetOps() const { return ops_; }

  // The property read under `key`: exact match first, else a match ignoring letter case (the
  // first declared one); -1 when none.
  int FindForReading(std::string_view key) const {
    const int exact = Lookup(index_.read_table, key, true);
    return exact >= 0 ? exact : FindFolded(key);
  }
  // The property whose JSON name is `key`, compared exactly, or -1.
  int FindDeclared(std::string_view key) const { return Lookup(index_.name_table, key, false); }
  bool IsDeclaredName(std::string_view key) const { return FindDeclared(key) >= 0; }
  std::span<const uint16_t> WriteOrder() const { return index_.write_order; }

  // The hash of the lookup tables (FNV-1a, 32 bits), which the generator computes too.
  static uint32_t Hash(std::string_view key) {
    uint32_t h = 2166136261u;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }

 private:
  int Lookup(std::span<const uint16_t> table, std::string_view key, bool read) const {
    const size_t mask = table.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      const uint16_t entry = table[slot];
      if (entry == 0) return -1;
      const PropertyDesc& p = properties_[entry - 1];
      if ((read ? p.ReadName() : p.json_name) == key) return entry - 1;
    }
  }
  int FindFolded(std::string_view key) const;

  std::string_view name_;
  std::span<const PropertyDesc> properties_;
  Decoding decoding_;
  std::span<const std::string_view> required_;
  Index index_;
  ptrdiff_t additional_offset_;
  Ops ops_;
};

// The descriptor of the record R.
template <typename R>
const RecordDescriptor& DescriptorOf() {
  return DescribeRecord(static_cast<const R*>(nullptr));
}

template <typename R>
[[gnu::cold]] void DeleteRecord(void* record) {
  delete static_cast<R*>(record);
}

// The operations of a record's C++ type, for its descriptor.
template <typename R>
inline constexpr RecordDescriptor::Ops kRecordOps{
    []() -> void* { return new R(); },
    &DeleteRecord<R>,
};

// ToMap, MarshalJSON and UnmarshalJSON of a record, through the descriptor. Reading a JSON text
// checks it whole first, so a syntax error anywhere is the error.
Result<void> UnmarshalRecord(const RecordDescriptor& d, void* record, std::string_view json);
Result<std::string> MarshalRecord(const RecordDescriptor& d, const void* record);
AnyMap RecordToMap(const RecordDescriptor& d, const void* record);

template <typename Self>
class Record {
 public:
  Result<AnyMap> ToMap() const { return RecordToMap(Describe(), self()); }
  Result<std::string> MarshalJSON() const { return MarshalRecord(Describe(), self()); }
  Result<void> UnmarshalJSON(std::string_view json) {
    return UnmarshalRecord(Describe(), static_cast<Self*>(this), json);
  }

 private:
  const Self* self() const { return static_cast<const Self*>(this); }
  static const RecordDescriptor& Describe() {
    return DescribeRecord(static_cast<const Self*>(nullptr));
  }
};

// --- Accessor helpers used by the generated records -----------------------------------------

// The value of an optional (or the zero value of its type when absent).
template <typename T>
const T& ValueOrZero(const std::optional<T>& v) {
  static const T zero{};
  return v ? *v : zero;
}
template <typename T>
const T& ValueOrZero(const Box<T>& v) {
  static const T zero{};
  return v ? *v : zero;
}
template <typename T>
const T& ValueOrZero(const Nullable<T>& v) {
  static const T zero{};
  return v.Get() ? *v.Get() : zero;
}
template <typename T>
const std::map<std::string, T>& ValueOrZero(const MapRef<T>& v) {
  static const std::map<std::string, T> zero{};
  return v && *v ? **v : zero;
}

// Get<Property>Ok of an optional: the held value and true, or nullptr and false.
template <typename T>
std::pair<const T*, bool> OkOf(const std::optional<T>& v) {
  return {v ? &*v : nullptr, v.has_value()};
}
template <typename T>
std::pair<const T*, bool> OkOf(const Box<T>& v) {
  return {v ? &*v : nullptr, v.has_value()};
}
// Of an optional map of any values held directly: the map and true, or an empty map and false.
template <typename M>
std::pair<const M*, bool> OkOrEmpty(const std::optional<M>& v) {
  static const M empty{};
  return {v ? &*v : &empty, v.has_value()};
}
// Of a nullable: the value (nullptr when null or absent) and the set flag.
template <typename T>
std::pair<const T*, bool> OkOf(const Nullable<T>& v) {
  return {v.Get(), v.IsSet()};
}
// Of a map held by reference: the holder's map (nullptr when it holds none) and whether the
// holder is there.
template <typename T>
std::pair<const std::map<std::string, T>*, bool> OkOf(const MapRef<T>& v) {
  return {v && *v ? &**v : nullptr, v.has_value()};
}
// Of an any value held directly: the value and whether it is not JSON null.
std::pair<const Any*, bool> OkOf(const Any& v);

}  // namespace kelvane::client::runtime
