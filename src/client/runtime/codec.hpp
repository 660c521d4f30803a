#pragma once

// The JSON codec of the platform API records: how every kind of property value is read from a
// JsonDoc node, written as JSON text and turned into an Any for ToMap, and the record descriptor
// through which the generated records hand their properties to the one record algorithm
// (record.hpp, codec.cpp).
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

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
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
#include "client/runtime/json_doc.hpp"
#include "client/runtime/nullable.hpp"
#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {

class RecordDescriptor;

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

// What a property's type is, for error messages, the schema-driven tests and ToMap.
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

struct TypeInfo {
  TypeInfo(TypeKind k, std::string n, const TypeInfo* e = nullptr,
           const RecordDescriptor& (*r)() = nullptr, std::span<const std::string_view> values = {})
      : kind(k), name(std::move(n)), elem(e), record(r), enum_values(values) {}

  TypeKind kind;
  std::string name;      // "string", "int32", "[]Topology", "map[string]string", "CloudProvider"
  const TypeInfo* elem;  // list, map, optional, nullable
  const RecordDescriptor& (*record)();            // record
  std::span<const std::string_view> enum_values;  // enum
};

// The state of one record's reading.
struct DecodeState {
  std::optional<Error> mismatch;  // the first JSON kind that did not fit; reading goes on
  std::string_view record;        // where we are, for the mismatch message
  std::string_view field;
  bool redact = false;  // the field holds a secret: a mismatch names the JSON kind, never a value

  // Notes "json: cannot unmarshal <found> into record field <Record>.<field> of type <type>";
  // <found> is the JSON kind, with a number's text after it unless the field is secret.
  void Mismatch(JsonNode found, std::string_view type_name);
  void Mismatch(std::string_view found, std::string_view type_name);
};

// Writers of scalar JSON text (shared by the codecs and the record writer).
void AppendQuoted(std::string& out, std::string_view text);
Result<void> AppendFloat32(std::string& out, float value);
Result<void> AppendFloat64(std::string& out, double value);
Result<void> AppendAny(std::string& out, const Any& value);
// A JSON node as a free-form value: numbers as 64-bit floats (the node holds no overflow).
Any NodeToAny(JsonNode node);

template <typename T, typename Enable = void>
struct Codec;

// --- Scalars ------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, std::string& out, DecodeState& st) {
    switch (node.Kind()) {
      case JsonKind::kString:
        out.clear();
        node.AppendString(out);
        return {};
      case JsonKind::kNull:
        return {};
      default:
        st.Mismatch(node, "string");
        return {};
    }
  }
  static Result<void> Encode(const std::string& value, std::string& out) {
    AppendQuoted(out, value);
    return {};
  }
  static Any ToAny(const std::string& value) { return value; }
};

template <>
struct Codec<bool> {
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, bool& out, DecodeState& st) {
    switch (node.Kind()) {
      case JsonKind::kTrue:
        out = true;
        return {};
      case JsonKind::kFalse:
        out = false;
        return {};
      case JsonKind::kNull:
        return {};
      default:
        st.Mismatch(node, "bool");
        return {};
    }
  }
  static Result<void> Encode(bool value, std::string& out) {
    out += value ? "true" : "false";
    return {};
  }
  static Any ToAny(bool value) { return value; }
};

// 32-bit and 64-bit integers: a JSON number written as an integer within the width's range.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>>> {
  static constexpr std::string_view kName = sizeof(T) == 4 ? "int32" : "int64";
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, T& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) return {};
    if (node.Kind() != JsonKind::kNumber) {
      st.Mismatch(node, kName);
      return {};
    }
    const std::string_view raw = node.Raw();
    T value{};
    if (!node.IsIntegerNumber() ||
        std::from_chars(raw.data(), raw.data() + raw.size(), value).ec != std::errc()) {
      st.Mismatch(node, kName);
      return {};
    }
    out = value;
    return {};
  }
  static Result<void> Encode(T value, std::string& out) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    out.append(buffer, end);
    return {};
  }
  static Any ToAny(T value) { return value; }
};

// Floats: any JSON number within the width's range (rounded to the nearest value).
template <typename T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view kName = sizeof(T) == 4 ? "float32" : "float64";
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, T& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) return {};
    if (node.Kind() != JsonKind::kNumber) {
      st.Mismatch(node, kName);
      return {};
    }
    const std::string_view raw = node.Raw();
    T value{};
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    (void)ptr;
    // from_chars reports underflow as out of range too; only a magnitude beyond the largest
    // value is an error.
    if (ec == std::errc::result_out_of_range && !IsUnderflow(raw)) {
      st.Mismatch(node, kName);
      return {};
    }
    if (ec == std::errc::result_out_of_range) value = 0;
    out = value;
    return {};
  }
  static Result<void> Encode(T value, std::string& out) {
    if constexpr (sizeof(T) == 4) {
      return AppendFloat32(out, value);
    } else {
      return AppendFloat64(out, value);
    }
  }
  static Any ToAny(T value) { return static_cast<double>(value); }

 private:
  static bool IsUnderflow(std::string_view raw) {
    const size_t e = raw.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < raw.size() && raw[e + 1] == '-';
  }
};

template <>
struct Codec<Time> {
  static const TypeInfo& Info();
  // A date-time reads only from an RFC 3339 string; null leaves it as it is. Its failures end the
  // reading at once.
  static Result<void> Decode(JsonNode node, Time& out, DecodeState& st);
  static Result<void> Encode(const Time& value, std::string& out);
  static Any ToAny(const Time& value);
};

template <>
struct Codec<Any> {
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, Any& out, DecodeState& st);
  static Result<void> Encode(const Any& value, std::string& out) { return AppendAny(out, value); }
  static Any ToAny(const Any& value) { return value; }
};

// --- Enumerations ---------------------------------------------------------------------------

template <typename E>
concept StringEnumeration = requires {
  E::kEnumName;
  E::kAllowedValues;
}
&&std::is_base_of_v<StringEnum<E>, E>;

template <typename E>
struct Codec<E, std::enable_if_t<StringEnumeration<E>>> {
  static const TypeInfo& Info() {
    static const TypeInfo info{TypeKind::kEnum, std::string(E::kEnumName), nullptr, nullptr,
                               std::span<const std::string_view>(E::kAllowedValues)};
    return info;
  }
  // The enumeration's own reading: null is the empty text; every failure ends the reading.
  static Result<void> Decode(JsonNode node, E& out, DecodeState&) {
    std::string text;
    if (node.Kind() == JsonKind::kString) {
      node.AppendString(text);
    } else if (node.Kind() != JsonKind::kNull) {
      return Fail("json: cannot unmarshal {} into value of type {}", JsonKindWord(node.Kind()),
                  E::kEnumName);
    }
    if (!E::IsAllowed(text)) return std::unexpected(InvalidEnumValue(text, E::kEnumName));
    out = E(std::move(text));
    return {};
  }
  static Result<void> Encode(const E& value, std::string& out) {
    AppendQuoted(out, value.Value());
    return {};
  }
  static Any ToAny(const E& value) { return value.Value(); }
};

// --- Records --------------------------------------------------------------------------------

// A generated record R is described by `const RecordDescriptor& DescribeRecord(const R*)`, found
// by argument-dependent lookup.
template <typename R>
concept DescribedRecord = requires(const R* r) {
  { DescribeRecord(r) } -> std::same_as<const RecordDescriptor&>;
};

// The record algorithms, implemented once in codec.cpp. `node` is the record's JSON; `fresh`
// says that `target` was just made empty (a list element), so it need not be read into a copy.
Result<void> DecodeRecordNode(const RecordDescriptor& d, JsonNode node, void* target, bool fresh);
Result<void> EncodeRecord(const RecordDescriptor& d, const void* record, std::string& out);
AnyMap RecordToMap(const RecordDescriptor& d, const void* record);

template <typename R>
struct Codec<R, std::enable_if_t<DescribedRecord<R>>> {
  static const RecordDescriptor& Descriptor() {
    return DescribeRecord(static_cast<const R*>(nullptr));
  }
  static const TypeInfo& Info();
  static Result<void> Decode(JsonNode node, R& out, DecodeState&) {
    return DecodeRecordNode(Descriptor(), node, &out, false);
  }
  static Result<void> DecodeFresh(JsonNode node, R& out) {
    return DecodeRecordNode(Descriptor(), node, &out, true);
  }
  static Result<void> Encode(const R& value, std::string& out) {
    return EncodeRecord(Descriptor(), &value, out);
  }
  static Any ToAny(const R& value) { return RecordToMap(Descriptor(), &value); }
};

// --- Containers -----------------------------------------------------------------------------

template <typename T>
Result<void> DecodeElement(JsonNode node, T& out, DecodeState& st) {
  if constexpr (DescribedRecord<T>) {
    (void)st;
    return Codec<T>::DecodeFresh(node, out);
  } else {
    return Codec<T>::Decode(node, out, st);
  }
}

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static const TypeInfo& Info() {
    static const TypeInfo info{TypeKind::kList, "[]" + Codec<T>::Info().name, &Codec<T>::Info()};
    return info;
  }
  static Result<void> Decode(JsonNode node, std::vector<T, A>& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) {
      out.clear();
      return {};
    }
    if (node.Kind() != JsonKind::kArray) {
      st.Mismatch(node, Info().name);
      return {};
    }
    out.clear();
    out.reserve(node.Size());
    for (JsonNode element : node.Elements()) {
      out.emplace_back();
      KELVANE_CHECK(DecodeElement(element, out.back(), st));
    }
    return {};
  }
  static Result<void> Encode(const std::vector<T, A>& value, std::string& out) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      KELVANE_CHECK(Codec<T>::Encode(element, out));
    }
    out += ']';
    return {};
  }
  static Any ToAny(const std::vector<T, A>& value) {
    Any list = Any::array();
    for (const auto& element : value) list.push_back(Codec<T>::ToAny(element));
    return list;
  }
};

template <typename T, typename C, typename A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  static const TypeInfo& Info() {
    static const TypeInfo info{TypeKind::kMap, "map[string]" + Codec<T>::Info().name,
                               &Codec<T>::Info()};
    return info;
  }
  // Entries of an object are merged into what the map holds (a key read twice keeps the later
  // value).
  static Result<void> Decode(JsonNode node, Map& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) {
      out.clear();
      return {};
    }
    if (node.Kind() != JsonKind::kObject) {
      st.Mismatch(node, Info().name);
      return {};
    }
    for (auto [key, value] : node.Members()) {
      T element{};
      KELVANE_CHECK(DecodeElement(value, element, st));
      out.insert_or_assign(key.String(), std::move(element));
    }
    return {};
  }
  static Result<void> Encode(const Map& value, std::string& out) {
    out += '{';
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(out, key);
      out += ':';
      KELVANE_CHECK(Codec<T>::Encode(element, out));
    }
    out += '}';
    return {};
  }
  static Any ToAny(const Map& value) {
    Any object = Any::object();
    for (const auto& [key, element] : value) object[key] = Codec<T>::ToAny(element);
    return object;
  }
};

// Optional values: null (or no value) is absent; a value read twice is read into the one held.
template <typename T>
struct Codec<std::optional<T>> {
  static const TypeInfo& Info() {
    static const TypeInfo info{TypeKind::kOptional, Codec<T>::Info().name, &Codec<T>::Info()};
    return info;
  }
  static Result<void> Decode(JsonNode node, std::optional<T>& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) {
      out.reset();
      return {};
    }
    if (!out) {
      out.emplace();
      return DecodeElement(node, *out, st);
    }
    return Codec<T>::Decode(node, *out, st);
  }
  static Result<void> Encode(const std::optional<T>& value, std::string& out) {
    if (!value) {
      out += "null";
      return {};
    }
    return Codec<T>::Encode(*value, out);
  }
  static Any ToAny(const std::optional<T>& value) {
    return value ? Codec<T>::ToAny(*value) : Any(nullptr);
  }
};

template <typename T>
struct Codec<Box<T>> {
  static const TypeInfo& Info() { return Codec<std::optional<T>>::Info(); }
  static Result<void> Decode(JsonNode node, Box<T>& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) {
      out.reset();
      return {};
    }
    if (!out) return DecodeElement(node, out.emplace(), st);
    return Codec<T>::Decode(node, *out, st);
  }
  static Result<void> Encode(const Box<T>& value, std::string& out) {
    if (!value) {
      out += "null";
      return {};
    }
    return Codec<T>::Encode(*value, out);
  }
  static Any ToAny(const Box<T>& value) { return value ? Codec<T>::ToAny(*value) : Any(nullptr); }
};

// Nullable values: any JSON marks the wrapper set; null gives no value. The wrapper's reading
// is its own, so its failures end the reading at once.
template <typename T>
struct Codec<Nullable<T>> {
  static const TypeInfo& Info() {
    static const TypeInfo info{TypeKind::kNullable, Codec<T>::Info().name, &Codec<T>::Info()};
    return info;
  }
  static Result<void> Decode(JsonNode node, Nullable<T>& out, DecodeState& st) {
    if (node.Kind() == JsonKind::kNull) {
      out.Set(std::nullopt);
      return {};
    }
    DecodeState inner{std::nullopt, st.record, st.field, st.redact};
    T value{};
    KELVANE_CHECK(DecodeElement(node, value, inner));
    if (inner.mismatch) return std::unexpected(*inner.mismatch);
    out.Set(std::move(value));
    return {};
  }
  static Result<void> Encode(const Nullable<T>& value, std::string& out) {
    if (value.Get() == nullptr) {
      out += "null";
      return {};
    }
    return Codec<T>::Encode(*value.Get(), out);
  }
  static Any ToAny(const Nullable<T>& value) {
    return value.Get() ? Codec<T>::ToAny(*value.Get()) : Any(nullptr);
  }
};

// --- Whole JSON texts -----------------------------------------------------------------------

// Reads a whole JSON text into `out` (a record, a list or map of them, an Any, ...): the text is
// checked whole first, then read; a type mismatch at the top is the error.
template <typename T>
Result<void> UnmarshalValue(std::string_view json, T& out) {
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(json));
  DecodeState st;
  KELVANE_CHECK(Codec<T>::Decode(doc.Root(), out, st));
  if (st.mismatch) return std::unexpected(*st.mismatch);
  return {};
}

template <typename T>
Result<std::string> MarshalValue(const T& value) {
  std::string out;
  KELVANE_CHECK(Codec<T>::Encode(value, out));
  return out;
}

template <typename T>
Result<std::string> Nullable<T>::MarshalJSON() const {
  return MarshalValue(*this);
}

template <typename T>
Result<void> Nullable<T>::UnmarshalJSON(std::string_view json) {
  is_set_ = true;
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(json));
  if (doc.Root().IsNull()) {
    value_.reset();
    return {};
  }
  DecodeState st;
  T value{};
  KELVANE_CHECK(DecodeElement(doc.Root(), value, st));
  if (st.mismatch) return std::unexpected(*st.mismatch);
  value_ = std::move(value);
  return {};
}

// --- Type information -----------------------------------------------------------------------

template <typename T>
const TypeInfo&
Codec<T, std::enable_if_t<std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>>>::Info() {
  static const TypeInfo info{sizeof(T) == 4 ? TypeKind::kInt32 : TypeKind::kInt64,
                             std::string(kName)};
  return info;
}

template <typename T>
const TypeInfo& Codec<T, std::enable_if_t<std::is_floating_point_v<T>>>::Info() {
  static const TypeInfo info{sizeof(T) == 4 ? TypeKind::kFloat32 : TypeKind::kFloat64,
                             std::string(kName)};
  return info;
}

std::string_view RecordName(const RecordDescriptor& d);

template <typename R>
const TypeInfo& Codec<R, std::enable_if_t<DescribedRecord<R>>>::Info() {
  static const TypeInfo info{TypeKind::kRecord, std::string(RecordName(Descriptor())), nullptr,
                             []() -> const RecordDescriptor& { return Descriptor(); }};
  return info;
}

}  // namespace kelvane::client::runtime
