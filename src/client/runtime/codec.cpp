#include "client/runtime/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "base/json_doc.hpp"
#include "base/json_string.hpp"
#include "base/json_writer.hpp"

// The one codec of the record family: every value is read, written and turned into an Any by
// looking at the description of its type (types.hpp), and every record through its descriptor
// (record.hpp). The kinds of values that C++ code knows here (texts, numbers, date-times, free
// values, enumerations through their text) are handled directly; lists, maps, optional and
// nullable values through the few operations their description carries.

namespace kelvane::client::runtime {

using base::JsonDoc;
using base::JsonKind;
using base::JsonKindWord;
using base::JsonNode;

namespace {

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

// Writers of scalar JSON text (shared by the codec and the record writer).
void AppendQuoted(std::string& out, std::string_view text);
Result<void> AppendFloat32(std::string& out, float value);
Result<void> AppendFloat64(std::string& out, double value);
// A JSON node as a free-form value: numbers as 64-bit floats (the node holds no overflow).
Any NodeToAny(JsonNode node);

// Reads `node` into the value at `out` of type `type`: the value's own reading (a record is read
// into a fresh record that then replaces it, so that a failure leaves it as it was).
Result<void> DecodeValue(JsonNode node, void* out, const TypeDesc& type, DecodeState& st);
// The same for a value that was just made (a list element, a new optional value): a record is
// read straight into it.
Result<void> DecodeElement(JsonNode node, void* out, const TypeDesc& type, DecodeState& st);
Result<void> EncodeValue(const void* value, const TypeDesc& type, std::string& out);
Any ValueToAny(const void* value, const TypeDesc& type);
// The top of a JSON text read into a value that was just made (DecodeElement); a mismatch is the
// error.
Result<void> DecodeFreshRoot(JsonNode root, void* out, const TypeDesc& type);

// The record algorithms. `node` is the record's JSON; `fresh` says that `target` was just made
// empty (a list element), so it need not be read into a copy.
Result<void> DecodeRecordNode(const RecordDescriptor& d, JsonNode node, void* target, bool fresh);
Result<void> EncodeRecord(const RecordDescriptor& d, const void* record, std::string& out);

Error RangeError(std::string_view number) {
  return MakeError("json: cannot unmarshal number {} into value of type float64", number);
}

// Whether a value of `type` can hold a secret property, at any depth.
bool TypeHoldsSecret(const TypeDesc& type, std::vector<const RecordDescriptor*>& seen);

bool RecordHoldsSecret(const RecordDescriptor& d, std::vector<const RecordDescriptor*>& seen) {
  if (std::find(seen.begin(), seen.end(), &d) != seen.end()) return false;
  seen.push_back(&d);
  return std::any_of(d.Properties().begin(), d.Properties().end(), [&](const PropertyDesc& p) {
    return p.secret || TypeHoldsSecret(*p.value_type, seen);
  });
}

bool TypeHoldsSecret(const TypeDesc& type, std::vector<const RecordDescriptor*>& seen) {
  if (type.kind == TypeKind::kRecord) return RecordHoldsSecret(type.record(), seen);
  return type.elem != nullptr && TypeHoldsSecret(*type.elem, seen);
}

// The number found out of range before a record is read. It may lie under a secret property, so
// it is quoted only when the record can hold none.
Error RecordRangeError(const RecordDescriptor& d, JsonNode node) {
  std::vector<const RecordDescriptor*> seen;
  if (RecordHoldsSecret(d, seen)) {
    return MakeError("json: cannot unmarshal number into value of type float64");
  }
  return RangeError(node.FirstOverflow());
}

std::string FoundWord(JsonNode node) {
  if (node.Kind() == JsonKind::kNumber) return fmt::format("number {}", node.Raw());
  return std::string(JsonKindWord(node.Kind()));
}

// A key's text without copying when it needs no decoding.
std::string_view KeyText(JsonNode key, std::string& buffer) {
  if (key.IsPlainString()) return key.Raw();
  buffer.clear();
  key.AppendString(buffer);
  return buffer;
}

Result<void> CheckRequired(const RecordDescriptor& d, JsonNode node) {
  const auto& required = d.Required();
  if (required.empty()) return {};
  // One bit per required name (records have far fewer than 64; beyond that a vector).
  uint64_t seen_bits = 0;
  std::vector<bool> seen_more(required.size() > 64 ? required.size() : 0, false);
  auto mark = [&](size_t i) {
    if (i < 64) {
      seen_bits |= uint64_t{1} << i;
    } else {
      seen_more[i] = true;
    }
  };
  auto seen = [&](size_t i) { return i < 64 ? ((seen_bits >> i) & 1) != 0 : bool(seen_more[i]); };
  if (node.IsObject()) {
    std::string buffer;
    for (auto [key, value] : node.Members()) {
      const std::string_view k = KeyText(key, buffer);
      if (d.FindDeclared(k) < 0) continue;
      for (size_t i = 0; i < required.size(); ++i) {
        if (required[i] == k) mark(i);
      }
    }
  }
  for (size_t i = 0; i < required.size(); ++i) {
    if (!seen(i)) return Fail("no value given for required property {}", required[i]);
  }
  return {};
}

// Reads the declared properties of `node` (an object or null) into `record`.
Result<void> ReadDeclared(const RecordDescriptor& d, JsonNode node, void* record) {
  if (node.IsNull()) return {};
  const bool strict = d.GetDecoding() == Decoding::kStrict;
  const auto properties = d.Properties();
  DecodeState st;
  st.record = d.Name();
  std::string buffer;
  for (auto [key, value] : node.Members()) {
    const std::string_view k = KeyText(key, buffer);
    const int index = d.FindForReading(k);
    if (index < 0) {
      if (strict && !st.mismatch) st.mismatch = MakeError("json: unknown field \"{}\"", k);
      continue;
    }
    const PropertyDesc& p = properties[index];
    st.field = p.json_name;
    st.redact = p.secret;
    KELVANE_CHECK(DecodeValue(value, p.Member(record), *p.value_type, st));
  }
  if (st.mismatch) return std::unexpected(*st.mismatch);
  return {};
}

// Keeps every member of `node` that is not a declared JSON name as an additional property.
Result<void> ReadAdditional(const RecordDescriptor& d, JsonNode node, void* record) {
  AnyMap* additional = d.AdditionalProperties(record);
  if (additional == nullptr) return {};
  additional->clear();
  if (node.IsNull()) return {};
  std::string buffer;
  for (auto [key, value] : node.Members()) {
    const std::string_view k = KeyText(key, buffer);
    if (d.IsDeclaredName(k)) continue;
    if (value.HasOverflow()) return std::unexpected(RangeError(value.FirstOverflow()));
    (*additional)[std::string(k)] = NodeToAny(value);
  }
  return {};
}

// A value of a described type made for the time of one reading: on the stack when it fits.
class TempValue {
 public:
  explicit TempValue(const ValueLife& life) : life_(life) {
    if (life.size <= sizeof(buffer_) && life.align <= alignof(std::max_align_t)) {
      at_ = buffer_;
    } else {
      at_ = ::operator new(life.size, std::align_val_t(life.align));
    }
    life.construct(at_);
  }
  ~TempValue() {
    life_.destroy(at_);
    if (at_ != buffer_) ::operator delete(at_, std::align_val_t(life_.align));
  }
  TempValue(const TempValue&) = delete;
  TempValue& operator=(const TempValue&) = delete;

  void* get() const { return at_; }

 private:
  const ValueLife& life_;
  alignas(std::max_align_t) unsigned char buffer_[256];
  void* at_;
};

// --- Reading scalars ------------------------------------------------------------------------

void DecodeString(JsonNode node, std::string& out, DecodeState& st) {
  switch (node.Kind()) {
    case JsonKind::kString:
      out.clear();
      node.AppendString(out);
      return;
    case JsonKind::kNull:
      return;
    default:
      st.Mismatch(node, "string");
      return;
  }
}

void DecodeBool(JsonNode node, bool& out, DecodeState& st) {
  switch (node.Kind()) {
    case JsonKind::kTrue:
      out = true;
      return;
    case JsonKind::kFalse:
      out = false;
      return;
    case JsonKind::kNull:
      return;
    default:
      st.Mismatch(node, "bool");
      return;
  }
}

// 32-bit and 64-bit integers: a JSON number written as an integer within the width's range.
template <typename T>
void DecodeInteger(JsonNode node, T& out, DecodeState& st) {
  constexpr std::string_view kName = sizeof(T) == 4 ? "int32" : "int64";
  if (node.Kind() == JsonKind::kNull) return;
  if (node.Kind() != JsonKind::kNumber) {
    st.Mismatch(node, kName);
    return;
  }
  const std::string_view raw = node.Raw();
  T value{};
  if (!node.IsIntegerNumber() ||
      std::from_chars(raw.data(), raw.data() + raw.size(), value).ec != std::errc()) {
    st.Mismatch(node, kName);
    return;
  }
  out = value;
}

bool IsUnderflow(std::string_view raw) {
  const size_t e = raw.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < raw.size() && raw[e + 1] == '-';
}

// Floats: any JSON number within the width's range (rounded to the nearest value).
template <typename T>
void DecodeFloat(JsonNode node, T& out, DecodeState& st) {
  constexpr std::string_view kName = sizeof(T) == 4 ? "float32" : "float64";
  if (node.Kind() == JsonKind::kNull) return;
  if (node.Kind() != JsonKind::kNumber) {
    st.Mismatch(node, kName);
    return;
  }
  const std::string_view raw = node.Raw();
  T value{};
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  (void)ptr;
  // from_chars reports underflow as out of range too; only a magnitude beyond the largest value
  // is an error.
  if (ec == std::errc::result_out_of_range && !IsUnderflow(raw)) {
    st.Mismatch(node, kName);
    return;
  }
  if (ec == std::errc::result_out_of_range) value = 0;
  out = value;
}

// A date-time reads only from an RFC 3339 string; null leaves it as it is. Its failures end the
// reading at once.
Result<void> DecodeTime(JsonNode node, Time& out) {
  if (node.Kind() == JsonKind::kNull) return {};
  if (node.Kind() != JsonKind::kString) {
    return Fail("Time.UnmarshalJSON: input is not a JSON string");
  }
  KELVANE_TRY(out, ParseRFC3339(node.String()));
  return {};
}

void DecodeAny(JsonNode node, Any& out, DecodeState& st) {
  if (node.HasOverflow()) {
    st.Mismatch(fmt::format("number {}", node.FirstOverflow()), "float64");
    return;
  }
  out = NodeToAny(node);
}

// The enumeration's own reading: null is the empty text; every failure ends the reading.
Result<void> DecodeEnum(JsonNode node, void* out, const TypeDesc& type) {
  std::string text;
  if (node.Kind() == JsonKind::kString) {
    node.AppendString(text);
  } else if (node.Kind() != JsonKind::kNull) {
    return Fail("json: cannot unmarshal {} into value of type {}", JsonKindWord(node.Kind()),
                type.enum_name);
  }
  if (std::find(type.enum_values.begin(), type.enum_values.end(), text) == type.enum_values.end()) {
    return std::unexpected(InvalidEnumValue(text, type.enum_name));
  }
  EnumTextAccess::Text(out) = std::move(text);
  return {};
}

// --- Reading containers and wrappers --------------------------------------------------------

// The capacity a list being read grows to when its `size` elements fill it and `count` come in
// all: the smallest of count, count / 16, count / 16^2, ... above `size`. The growth ends at
// count exactly, and its steps cost at most a sixteenth of the list beside it (a vector that
// doubles may hold one and a half times its elements while it grows).
size_t ListCapacity(size_t size, size_t count) {
  constexpr size_t kGrowth = 16;
  size_t capacity = count;
  while (capacity / kGrowth > size) capacity /= kGrowth;
  return capacity;
}

void SwapValues(void* a, void* b, const TypeDesc& type);

// Gives the list a capacity of `capacity` fresh elements, its first `size` elements moved there
// (swapped, through the description of their type), and gives its first element.
char* GrowList(void* list, const TypeDesc& type, size_t size, size_t capacity) {
  const ListOps& ops = *type.list;
  TempValue grown(ops.life);
  auto* to = static_cast<char*>(ops.fresh(grown.get(), capacity));
  auto* from = static_cast<char*>(ops.data(list));
  for (size_t i = 0; i < size; ++i) {
    SwapValues(from + i * ops.stride, to + i * ops.stride, *type.elem);
  }
  ops.swap(list, grown.get());
  return to;
}

Result<void> DecodeList(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  const ListOps& ops = *type.list;
  if (node.Kind() == JsonKind::kNull) {
    ops.fresh(out, 0);
    return {};
  }
  if (node.Kind() != JsonKind::kArray) {
    st.Mismatch(node, TypeName(type));
    return {};
  }
  // Element by element, the list growing as it goes (ListCapacity, GrowList): a list that fails
  // early never costs the memory of all the elements its JSON holds.
  const size_t count = node.Size();
  size_t capacity = ListCapacity(0, count);
  auto* first = static_cast<char*>(ops.fresh(out, capacity));
  size_t read = 0;
  for (JsonNode item : node.Elements()) {
    if (read == capacity) {
      capacity = ListCapacity(read, count);
      first = GrowList(out, type, read, capacity);
    }
    auto decoded = DecodeElement(item, first + read * ops.stride, *type.elem, st);
    ++read;
    if (!decoded) {
      ops.truncate(out, read);  // the elements read so far and the failed one stay
      return decoded;
    }
  }
  return {};
}

// Entries of an object are merged into what the map holds (a key read twice keeps the later
// value).
Result<void> DecodeMap(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  const MapOps& ops = *type.map;
  if (node.Kind() == JsonKind::kNull) {
    ops.clear(out);
    return {};
  }
  if (node.Kind() != JsonKind::kObject) {
    st.Mismatch(node, TypeName(type));
    return {};
  }
  for (auto [key, value] : node.Members()) {
    TempValue element(ops.value);
    KELVANE_CHECK(DecodeElement(value, element.get(), *type.elem, st));
    ops.assign(out, key.String(), element.get());
  }
  return {};
}

// Optional values: null (or no value) is absent; a value read twice is read into the one held.
Result<void> DecodeOptional(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  const OptionalOps& ops = *type.optional;
  if (node.Kind() == JsonKind::kNull) {
    ops.reset(out);
    return {};
  }
  if (!ops.has(out)) return DecodeElement(node, ops.emplace(out), *type.elem, st);
  return DecodeValue(node, ops.get(out), *type.elem, st);
}

// Nullable values: any JSON marks the wrapper set; null gives no value. The wrapper's reading
// is its own, so its failures end the reading at once.
Result<void> DecodeNullable(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  const NullableOps& ops = *type.nullable;
  if (node.Kind() == JsonKind::kNull) {
    ops.set(out, nullptr);
    return {};
  }
  DecodeState inner{std::nullopt, st.record, st.field, st.redact};
  TempValue value(ops.value);
  KELVANE_CHECK(DecodeElement(node, value.get(), *type.elem, inner));
  if (inner.mismatch) return std::unexpected(*inner.mismatch);
  ops.set(out, value.get());
  return {};
}

// --- Writing --------------------------------------------------------------------------------

template <typename T>
void AppendInteger(std::string& out, T value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  out.append(buffer, end);
}

Result<void> AppendTime(std::string& out, const Time& value) {
  KELVANE_TRY(std::string text, FormatRFC3339ForJson(value));
  out += '"';
  out += text;
  out += '"';
  return {};
}

Result<void> EncodeList(const void* value, const TypeDesc& type, std::string& out) {
  const ListOps& ops = *type.list;
  const size_t size = ops.size(value);
  const auto* element = static_cast<const char*>(ops.data(value));
  out += '[';
  for (size_t i = 0; i < size; ++i, element += ops.stride) {
    if (i > 0) out += ',';
    KELVANE_CHECK(EncodeValue(element, *type.elem, out));
  }
  out += ']';
  return {};
}

Result<void> EncodeMap(const void* value, const TypeDesc& type, std::string& out) {
  struct Writer {
    const TypeDesc& elem;
    std::string& out;
    bool first = true;
    std::optional<Error> failure;
  } writer{*type.elem, out, true, std::nullopt};
  out += '{';
  type.map->each(
      value,
      [](void* context, const std::string& key, const void* element) {
        auto& w = *static_cast<Writer*>(context);
        if (!w.first) w.out += ',';
        w.first = false;
        AppendQuoted(w.out, key);
        w.out += ':';
        auto written = EncodeValue(element, w.elem, w.out);
        if (!written) w.failure = std::move(written).error();
        return written.has_value();
      },
      &writer);
  if (writer.failure) return std::unexpected(std::move(*writer.failure));
  out += '}';
  return {};
}

Any MapToAny(const void* value, const TypeDesc& type) {
  struct Builder {
    const TypeDesc& elem;
    Any object = Any::object();
  } builder{*type.elem, Any::object()};
  type.map->each(
      value,
      [](void* context, const std::string& key, const void* element) {
        auto& b = *static_cast<Builder*>(context);
        b.object[key] = ValueToAny(element, b.elem);
        return true;
      },
      &builder);
  return std::move(builder.object);
}

// Exchanges the values of two records of one type, member by member.
void SwapRecords(const RecordDescriptor& d, void* a, void* b) {
  for (const PropertyDesc& p : d.Properties()) {
    SwapValues(p.Member(a), p.Member(b), *p.value_type);
  }
  if (AnyMap* additional = d.AdditionalProperties(a)) {
    additional->swap(*d.AdditionalProperties(b));
  }
}

void SwapValues(void* a, void* b, const TypeDesc& type) {
  switch (type.kind) {
    case TypeKind::kString:
      std::swap(*static_cast<std::string*>(a), *static_cast<std::string*>(b));
      return;
    case TypeKind::kBool:
      std::swap(*static_cast<bool*>(a), *static_cast<bool*>(b));
      return;
    case TypeKind::kInt32:
      std::swap(*static_cast<int32_t*>(a), *static_cast<int32_t*>(b));
      return;
    case TypeKind::kInt64:
      std::swap(*static_cast<int64_t*>(a), *static_cast<int64_t*>(b));
      return;
    case TypeKind::kFloat32:
      std::swap(*static_cast<float*>(a), *static_cast<float*>(b));
      return;
    case TypeKind::kFloat64:
      std::swap(*static_cast<double*>(a), *static_cast<double*>(b));
      return;
    case TypeKind::kTime:
      std::swap(*static_cast<Time*>(a), *static_cast<Time*>(b));
      return;
    case TypeKind::kAny:
      std::swap(*static_cast<Any*>(a), *static_cast<Any*>(b));
      return;
    case TypeKind::kEnum:
      std::swap(EnumTextAccess::Text(a), EnumTextAccess::Text(b));
      return;
    case TypeKind::kRecord:
      SwapRecords(type.record(), a, b);
      return;
    case TypeKind::kList:
      type.list->swap(a, b);
      return;
    case TypeKind::kMap:
      type.map->swap(a, b);
      return;
    case TypeKind::kNullable:
      type.nullable->swap(a, b);
      return;
    case TypeKind::kOptional: {
      const OptionalOps& ops = *type.optional;
      const bool in_a = ops.has(a);
      const bool in_b = ops.has(b);
      if (in_a && in_b) {
        SwapValues(ops.get(a), ops.get(b), *type.elem);
      } else if (in_a || in_b) {
        void* from = in_a ? a : b;
        void* to = in_a ? b : a;
        SwapValues(ops.get(from), ops.emplace(to), *type.elem);
        ops.reset(from);
      }
      return;
    }
  }
}

// Whether a record's member is written: required ones always, optional and nullable ones when
// present (an any value held directly: unless it is null).
bool IsWritten(const PropertyDesc& p, const void* member) {
  if (p.presence == Presence::kRequired) return true;
  const TypeDesc& type = *p.value_type;
  switch (type.kind) {
    case TypeKind::kOptional:
      return type.optional->has(member);
    case TypeKind::kNullable:
      return type.nullable->is_set(member);
    case TypeKind::kAny:
      return !static_cast<const Any*>(member)->is_null();
    default:
      return true;
  }
}

void DecodeState::Mismatch(JsonNode found, std::string_view type_name) {
  if (mismatch) return;
  Mismatch(FoundWord(found), type_name);
}

void DecodeState::Mismatch(std::string_view found, std::string_view type_name) {
  if (mismatch) return;
  if (redact) found = found.substr(0, found.find(' '));  // "number 1234" -> "number"
  if (record.empty()) {
    mismatch = MakeError("json: cannot unmarshal {} into value of type {}", found, type_name);
  } else {
    mismatch = MakeError("json: cannot unmarshal {} into record field {}.{} of type {}", found,
                         record, field, type_name);
  }
}

void AppendQuoted(std::string& out, std::string_view text) { base::AppendJsonString(out, text); }
Result<void> AppendFloat64(std::string& out, double value) {
  KELVANE_TRY(std::string text, base::FormatJsonFloat(value));
  out += text;
  return {};
}

Result<void> AppendFloat32(std::string& out, float value) {
  KELVANE_TRY(std::string text, base::FormatJsonFloat32(value));
  out += text;
  return {};
}

Any NodeToAny(JsonNode node) {
  switch (node.Kind()) {
    case JsonKind::kNull:
      return nullptr;
    case JsonKind::kTrue:
      return true;
    case JsonKind::kFalse:
      return false;
    case JsonKind::kString:
      return node.String();
    case JsonKind::kNumber: {
      const std::string_view raw = node.Raw();
      double value = 0;
      auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
      (void)ptr;
      if (ec == std::errc::result_out_of_range) value = 0;  // an underflow: overflow is refused
      return value;
    }
    case JsonKind::kArray: {
      Any list = Any::array();
      list.get_ref<Any::array_t&>().reserve(node.Size());
      for (JsonNode element : node.Elements()) list.push_back(NodeToAny(element));
      return list;
    }
    case JsonKind::kObject: {
      Any object = Any::object();
      auto& map = object.get_ref<Any::object_t&>();
      for (auto [key, value] : node.Members()) map.insert_or_assign(key.String(), NodeToAny(value));
      return object;
    }
  }
  return nullptr;
}
Result<void> DecodeValue(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  switch (type.kind) {
    case TypeKind::kString:
      DecodeString(node, *static_cast<std::string*>(out), st);
      return {};
    case TypeKind::kBool:
      DecodeBool(node, *static_cast<bool*>(out), st);
      return {};
    case TypeKind::kInt32:
      DecodeInteger(node, *static_cast<int32_t*>(out), st);
      return {};
    case TypeKind::kInt64:
      DecodeInteger(node, *static_cast<int64_t*>(out), st);
      return {};
    case TypeKind::kFloat32:
      DecodeFloat(node, *static_cast<float*>(out), st);
      return {};
    case TypeKind::kFloat64:
      DecodeFloat(node, *static_cast<double*>(out), st);
      return {};
    case TypeKind::kTime:
      return DecodeTime(node, *static_cast<Time*>(out));
    case TypeKind::kAny:
      DecodeAny(node, *static_cast<Any*>(out), st);
      return {};
    case TypeKind::kEnum:
      return DecodeEnum(node, out, type);
    case TypeKind::kRecord:
      return DecodeRecordNode(type.record(), node, out, false);
    case TypeKind::kList:
      return DecodeList(node, out, type, st);
    case TypeKind::kMap:
      return DecodeMap(node, out, type, st);
    case TypeKind::kOptional:
      return DecodeOptional(node, out, type, st);
    case TypeKind::kNullable:
      return DecodeNullable(node, out, type, st);
  }
  return {};
}

Result<void> DecodeElement(JsonNode node, void* out, const TypeDesc& type, DecodeState& st) {
  if (type.kind == TypeKind::kRecord) return DecodeRecordNode(type.record(), node, out, true);
  return DecodeValue(node, out, type, st);
}

Result<void> EncodeValue(const void* value, const TypeDesc& type, std::string& out) {
  switch (type.kind) {
    case TypeKind::kString:
      AppendQuoted(out, *static_cast<const std::string*>(value));
      return {};
    case TypeKind::kBool:
      out += *static_cast<const bool*>(value) ? "true" : "false";
      return {};
    case TypeKind::kInt32:
      AppendInteger(out, *static_cast<const int32_t*>(value));
      return {};
    case TypeKind::kInt64:
      AppendInteger(out, *static_cast<const int64_t*>(value));
      return {};
    case TypeKind::kFloat32:
      return AppendFloat32(out, *static_cast<const float*>(value));
    case TypeKind::kFloat64:
      return AppendFloat64(out, *static_cast<const double*>(value));
    case TypeKind::kTime:
      return AppendTime(out, *static_cast<const Time*>(value));
    case TypeKind::kAny:
      return base::AppendJson(out, *static_cast<const Any*>(value));
    case TypeKind::kEnum:
      AppendQuoted(out, EnumTextAccess::Text(value));
      return {};
    case TypeKind::kRecord:
      return EncodeRecord(type.record(), value, out);
    case TypeKind::kList:
      return EncodeList(value, type, out);
    case TypeKind::kMap:
      return EncodeMap(value, type, out);
    case TypeKind::kOptional:
      if (!type.optional->has(value)) {
        out += "null";
        return {};
      }
      return EncodeValue(type.optional->get(value), *type.elem, out);
    case TypeKind::kNullable: {
      const void* held = type.nullable->get(value);
      if (held == nullptr) {
        out += "null";
        return {};
      }
      return EncodeValue(held, *type.elem, out);
    }
  }
  return {};
}

Any ValueToAny(const void* value, const TypeDesc& type) {
  switch (type.kind) {
    case TypeKind::kString:
      return *static_cast<const std::string*>(value);
    case TypeKind::kBool:
      return *static_cast<const bool*>(value);
    case TypeKind::kInt32:
      return *static_cast<const int32_t*>(value);
    case TypeKind::kInt64:
      return *static_cast<const int64_t*>(value);
    case TypeKind::kFloat32:
      return static_cast<double>(*static_cast<const float*>(value));
    case TypeKind::kFloat64:
      return *static_cast<const double*>(value);
    case TypeKind::kTime:
      return FormatRFC3339(*static_cast<const Time*>(value));
    case TypeKind::kAny:
      return *static_cast<const Any*>(value);
    case TypeKind::kEnum:
      return EnumTextAccess::Text(value);
    case TypeKind::kRecord:
      return RecordToMap(type.record(), value);
    case TypeKind::kList: {
      const ListOps& ops = *type.list;
      const size_t size = ops.size(value);
      const auto* element = static_cast<const char*>(ops.data(value));
      Any list = Any::array();
      for (size_t i = 0; i < size; ++i, element += ops.stride) {
        list.push_back(ValueToAny(element, *type.elem));
      }
      return list;
    }
    case TypeKind::kMap:
      return MapToAny(value, type);
    case TypeKind::kOptional:
      if (!type.optional->has(value)) return Any(nullptr);
      return ValueToAny(type.optional->get(value), *type.elem);
    case TypeKind::kNullable: {
      const void* held = type.nullable->get(value);
      return held != nullptr ? ValueToAny(held, *type.elem) : Any(nullptr);
    }
  }
  return Any(nullptr);
}
Result<void> DecodeFreshRoot(JsonNode root, void* out, const TypeDesc& type) {
  DecodeState st;
  KELVANE_CHECK(DecodeElement(root, out, type, st));
  if (st.mismatch) return std::unexpected(*st.mismatch);
  return {};
}
Result<void> DecodeRecordNode(const RecordDescriptor& d, JsonNode node, void* target, bool fresh) {
  const Decoding variant = d.GetDecoding();
  const bool fits = node.IsNull() || node.IsObject();
  if (variant == Decoding::kDefault) {
    if (!fits) {
      return Fail("json: cannot unmarshal {} into value of type {}", JsonKindWord(node.Kind()),
                  d.Name());
    }
    return ReadDeclared(d, node, target);
  }
  if (variant == Decoding::kChecked || variant == Decoding::kStrict) {
    if (fits && node.HasOverflow()) return std::unexpected(RecordRangeError(d, node));
    if (fits) KELVANE_CHECK(CheckRequired(d, node));
  }
  if (!fits) {
    return Fail("json: cannot unmarshal {} into value of type {}", JsonKindWord(node.Kind()),
                d.Name());
  }
  if (fresh) {
    KELVANE_CHECK(ReadDeclared(d, node, target));
    return ReadAdditional(d, node, target);
  }
  std::unique_ptr<void, void (*)(void*)> record(d.GetOps().create(), d.GetOps().destroy);
  KELVANE_CHECK(ReadDeclared(d, node, record.get()));
  KELVANE_CHECK(ReadAdditional(d, node, record.get()));
  SwapRecords(d, target, record.get());  // the target takes the values read
  return {};
}

Result<void> EncodeRecord(const RecordDescriptor& d, const void* record, std::string& out) {
  const auto properties = d.Properties();
  const AnyMap* additional = d.AdditionalProperties(record);
  static const AnyMap kNone;
  if (additional == nullptr) additional = &kNone;
  auto extra = additional->begin();
  bool first = true;
  auto write_extra = [&]() -> Result<void> {
    if (!first) out += ',';
    first = false;
    AppendQuoted(out, extra->first);
    out += ':';
    KELVANE_CHECK(base::AppendJson(out, extra->second));
    ++extra;
    return {};
  };
  out += '{';
  for (uint16_t index : d.WriteOrder()) {
    const PropertyDesc& p = properties[index];
    while (extra != additional->end() && std::string_view(extra->first) < p.json_name) {
      KELVANE_CHECK(write_extra());
    }
    if (extra != additional->end() && extra->first == p.json_name) {
      KELVANE_CHECK(write_extra());  // replaces the declared property
      continue;
    }
    const void* member = p.Member(record);
    if (!IsWritten(p, member)) continue;
    if (!first) out += ',';
    first = false;
    out += p.quoted_key;
    const TypeDesc* type = p.value_type;
    if (type->kind == TypeKind::kOptional && type->optional->has(member)) {
      member = type->optional->get(member);
      type = type->elem;
    }
    if (type->kind == TypeKind::kString) {  // the most common value, written straight away
      AppendQuoted(out, *static_cast<const std::string*>(member));
      continue;
    }
    KELVANE_CHECK(EncodeValue(member, *type, out));
  }
  while (extra != additional->end()) KELVANE_CHECK(write_extra());
  out += '}';
  return {};
}
}  // namespace

std::string QuoteJsonText(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}
Error InvalidEnumValue(std::string_view text, std::string_view enum_name) {
  return MakeError("{} is not a valid {}", text, enum_name);
}

Result<std::string> ReadJsonEnumText(std::string_view json) {
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(json));
  const JsonNode root = doc.Root();
  if (root.IsNull()) return std::string();
  if (root.Kind() != JsonKind::kString) {
    return Fail("json: cannot unmarshal {} into value of type string", FoundWord(root));
  }
  return root.String();
}

bool IsPresent(const Any& v) { return !v.is_null(); }

std::pair<const Any*, bool> OkOf(const Any& v) { return {&v, !v.is_null()}; }
Result<void> UnmarshalDescribed(std::string_view json, void* out, const TypeDesc& type) {
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(json));
  DecodeState st;
  KELVANE_CHECK(DecodeValue(doc.Root(), out, type, st));
  if (st.mismatch) return std::unexpected(*st.mismatch);
  return {};
}

Result<std::string> MarshalDescribed(const void* value, const TypeDesc& type) {
  std::string out;
  KELVANE_CHECK(EncodeValue(value, type, out));
  return out;
}
Result<bool> UnmarshalFresh(std::string_view json, void* out, const TypeDesc& type) {
  KELVANE_TRY(const JsonDoc doc, JsonDoc::Parse(json));
  if (doc.Root().IsNull()) return false;
  KELVANE_CHECK(DecodeFreshRoot(doc.Root(), out, type));
  return true;
}

std::string TypeName(const TypeDesc& type) {
  switch (type.kind) {
    case TypeKind::kString:
      return "string";
    case TypeKind::kBool:
      return "bool";
    case TypeKind::kInt32:
      return "int32";
    case TypeKind::kInt64:
      return "int64";
    case TypeKind::kFloat32:
      return "float32";
    case TypeKind::kFloat64:
      return "float64";
    case TypeKind::kTime:
      return "Time";
    case TypeKind::kAny:
      return "any";
    case TypeKind::kList:
      return "[]" + TypeName(*type.elem);
    case TypeKind::kMap:
      return "map[string]" + TypeName(*type.elem);
    case TypeKind::kRecord:
      return std::string(type.record().Name());
    case TypeKind::kEnum:
      return std::string(type.enum_name);
    case TypeKind::kOptional:
    case TypeKind::kNullable:
      return TypeName(*type.elem);
  }
  return "";
}
// --- The record algorithms ------------------------------------------------------------------

int RecordDescriptor::FindFolded(std::string_view key) const {
  for (size_t i = 0; i < properties_.size(); ++i) {
    if (base::JsonKeyMatches(key, properties_[i].ReadName())) return static_cast<int>(i);
  }
  return -1;
}
AnyMap RecordToMap(const RecordDescriptor& d, const void* record) {
  AnyMap map;
  for (const PropertyDesc& p : d.Properties()) {
    const void* member = p.Member(record);
    if (IsWritten(p, member)) {
      map.insert_or_assign(std::string(p.json_name), ValueToAny(member, *p.value_type));
    }
  }
  if (const AnyMap* additional = d.AdditionalProperties(record)) {
    for (const auto& [key, value] : *additional) map.insert_or_assign(key, value);
  }
  return map;
}

Result<void> UnmarshalRecord(const RecordDescriptor& d, void* record, std::string_view json) {
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(json));
  return DecodeRecordNode(d, doc.Root(), record, false);
}

Result<std::string> MarshalRecord(const RecordDescriptor& d, const void* record) {
  std::string out;
  KELVANE_CHECK(EncodeRecord(d, record, out));
  return out;
}

}  // namespace kelvane::client::runtime
