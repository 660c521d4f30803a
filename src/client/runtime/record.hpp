#pragma once

// The record family of both platform API clients. A generated record is a class with one public
// member per declared property, in declared order, then (for most records) AdditionalProperties:
// every key of a decoded JSON object that the record does not declare. It derives from
// Record<Self>, which gives ToMap, MarshalJSON and UnmarshalJSON through the record's descriptor:
//
//   const runtime::RecordDescriptor& DescribeRecord(const TopologyMetadataFilesValue*);
//
// The descriptor lists each property (JSON name, field name, presence, type) with type-erased
// access to its member, the decoding variant and the required JSON names in check order. The
// algorithms themselves live once in codec.cpp:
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

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "client/runtime/codec.hpp"

namespace kelvane::client::runtime {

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
inline bool IsPresent(const Any& v) { return !v.is_null(); }

// A map held by reference: the outer optional is the holder (present even when it holds no
// map), the inner one the map (written as null when missing).
template <typename T>
using MapRef = std::optional<std::optional<std::map<std::string, T>>>;

struct PropertyDesc {
  std::string_view json_name;   // the key written by ToMap and MarshalJSON
  std::string_view field_name;  // the member and accessor stem
  Presence presence;
  std::string_view read_name;  // the key read by UnmarshalJSON when it differs from json_name
  bool secret;                 // a failed reading never quotes the value (see Secret)
  void* (*member)(void* record);
  const void* (*cmember)(const void* record);
  bool (*present)(const void* member);
  Result<void> (*decode)(JsonNode node, void* member, DecodeState& st);
  Result<void> (*encode)(const void* member, std::string& out);
  Any (*to_any)(const void* member);
  const TypeInfo& (*type)();

  std::string_view ReadName() const { return read_name.empty() ? json_name : read_name; }
};

class RecordDescriptor {
 public:
  struct Ops {
    void* (*create)();
    void (*destroy)(void*);
    void (*move_assign)(void* to, void* from);
    AnyMap* (*additional)(void*);  // nullptr for a record without additional properties
  };

  RecordDescriptor(std::string_view name, std::span<const PropertyDesc> properties,
                   Decoding decoding, std::initializer_list<std::string_view> required, Ops ops);

  std::string_view Name() const { return name_; }
  std::span<const PropertyDesc> Properties() const { return properties_; }
  Decoding GetDecoding() const { return decoding_; }
  // Required JSON names in check order.
  const std::vector<std::string_view>& Required() const { return required_; }
  bool HasAdditionalProperties() const { return ops_.additional != nullptr; }
  const Ops& GetOps() const { return ops_; }

  // The property read under `key`: exact match first, else a match ignoring letter case (the
  // first declared one); -1 when none.
  int FindForReading(std::string_view key) const {
    const int exact = Lookup(read_table_, key, true);
    return exact >= 0 ? exact : FindFolded(key);
  }
  // The property whose JSON name is `key`, compared exactly, or -1.
  int FindDeclared(std::string_view key) const { return Lookup(name_table_, key, false); }
  bool IsDeclaredName(std::string_view key) const { return FindDeclared(key) >= 0; }
  // Property indices in byte order of their JSON names, and each name quoted with its colon.
  const std::vector<uint16_t>& WriteOrder() const { return write_order_; }
  const std::string& QuotedKey(size_t index) const { return quoted_keys_[index]; }

 private:
  std::string_view name_;
  std::span<const PropertyDesc> properties_;
  Decoding decoding_;
  std::vector<std::string_view> required_;
  Ops ops_;
  std::vector<uint16_t> write_order_;
  std::vector<std::string> quoted_keys_;
  // Open-addressing tables from a name to 1 + its property index (0: empty slot).
  static uint32_t Hash(std::string_view key) {
    uint32_t h = 2166136261u;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }
  int Lookup(const std::vector<uint16_t>& table, std::string_view key, bool read) const {
    const size_t mask = table.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      const uint16_t entry = table[slot];
      if (entry == 0) return -1;
      const PropertyDesc& p = properties_[entry - 1];
      if ((read ? p.ReadName() : p.json_name) == key) return entry - 1;
    }
  }
  std::vector<uint16_t> BuildTable(bool read) const;
  int FindFolded(std::string_view key) const;

  std::vector<uint16_t> read_table_;
  std::vector<uint16_t> name_table_;
};

inline std::string_view RecordName(const RecordDescriptor& d) { return d.Name(); }

namespace detail {
template <typename M>
struct MemberPointer;
template <typename R, typename F>
struct MemberPointer<F R::*> {
  using Record = R;
  using Field = F;
};
}  // namespace detail

// The descriptor entry of the member `Member` (a pointer to a data member of the record).
template <auto Member>
PropertyDesc Property(std::string_view json_name, std::string_view field_name, Presence presence,
                      std::string_view read_name = {}) {
  using R = typename detail::MemberPointer<decltype(Member)>::Record;
  using F = typename detail::MemberPointer<decltype(Member)>::Field;
  PropertyDesc p{};
  p.json_name = json_name;
  p.field_name = field_name;
  p.presence = presence;
  p.read_name = read_name;
  p.member = [](void* r) -> void* { return &(static_cast<R*>(r)->*Member); };
  p.cmember = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*Member); };
  if (presence == Presence::kRequired) {
    p.present = [](const void*) { return true; };
  } else {
    p.present = [](const void* m) {
      if constexpr (requires(const F& f) { IsPresent(f); }) {
        return IsPresent(*static_cast<const F*>(m));
      } else {
        return true;  // only ever a required property
      }
    };
  }
  p.decode = [](JsonNode node, void* m, DecodeState& st) {
    return Codec<F>::Decode(node, *static_cast<F*>(m), st);
  };
  p.encode = [](const void* m, std::string& out) {
    return Codec<F>::Encode(*static_cast<const F*>(m), out);
  };
  p.to_any = [](const void* m) { return Codec<F>::ToAny(*static_cast<const F*>(m)); };
  p.type = []() -> const TypeInfo& { return Codec<F>::Info(); };
  return p;
}

// Marks a property as holding a secret (a token, a key, a runner secret's value): its reading
// reports a value of the wrong JSON kind by that kind alone, never with the value's text.
inline PropertyDesc Secret(PropertyDesc p) {
  p.secret = true;
  return p;
}

template <typename R>
concept WithAdditionalProperties = requires(R& r) {
  { r.AdditionalProperties } -> std::same_as<AnyMap&>;
};

template <typename R>
RecordDescriptor::Ops RecordOps() {
  RecordDescriptor::Ops ops{};
  ops.create = []() -> void* { return new R(); };
  ops.destroy = [](void* r) { delete static_cast<R*>(r); };
  ops.move_assign = [](void* to, void* from) {
    *static_cast<R*>(to) = std::move(*static_cast<R*>(from));
  };
  if constexpr (WithAdditionalProperties<R>) {
    ops.additional = [](void* r) -> AnyMap* { return &static_cast<R*>(r)->AdditionalProperties; };
  }
  return ops;
}

// ToMap, MarshalJSON and UnmarshalJSON of a record, through the descriptor. Reading a JSON text
// checks it whole first, so a syntax error anywhere is the error.
Result<void> UnmarshalRecord(const RecordDescriptor& d, void* record, std::string_view json);
Result<std::string> MarshalRecord(const RecordDescriptor& d, const void* record);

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
inline std::pair<const Any*, bool> OkOf(const Any& v) { return {&v, !v.is_null()}; }

}  // namespace kelvane::client::runtime
