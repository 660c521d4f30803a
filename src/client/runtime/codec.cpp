#include "client/runtime/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/core.h>
#include <utf8proc.h>

#include "base/json_string.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "client/runtime/record.hpp"

namespace kelvane::client::runtime {

namespace {

Error RangeError(std::string_view number) {
  return MakeError("json: cannot unmarshal number {} into value of type float64", number);
}

// Whether a value of `type` can hold a secret property, at any depth.
bool TypeHoldsSecret(const TypeInfo& type, std::vector<const RecordDescriptor*>& seen);

bool RecordHoldsSecret(const RecordDescriptor& d, std::vector<const RecordDescriptor*>& seen) {
  if (std::find(seen.begin(), seen.end(), &d) != seen.end()) return false;
  seen.push_back(&d);
  return std::any_of(d.Properties().begin(), d.Properties().end(), [&](const PropertyDesc& p) {
    return p.secret || TypeHoldsSecret(p.type(), seen);
  });
}

bool TypeHoldsSecret(const TypeInfo& type, std::vector<const RecordDescriptor*>& seen) {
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

// Simple case folding of one code point, enough to match names that differ only in letter case.
bool FoldEqual(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  const auto ia = static_cast<utf8proc_int32_t>(a);
  const auto ib = static_cast<utf8proc_int32_t>(b);
  return utf8proc_tolower(ia) == utf8proc_tolower(ib) ||
         utf8proc_toupper(ia) == utf8proc_toupper(ib);
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const base::DecodedRune ra = base::DecodeUtf8(a, i);
    const base::DecodedRune rb = base::DecodeUtf8(b, j);
    const char32_t ca = ra.length ? ra.rune : 0xFFFD;
    const char32_t cb = rb.length ? rb.rune : 0xFFFD;
    if (!FoldEqual(ca, cb)) return false;
    i += ra.length ? ra.length : 1;
    j += rb.length ? rb.length : 1;
  }
  return i == a.size() && j == b.size();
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
    KELVANE_CHECK(p.decode(value, p.member(record), st));
  }
  if (st.mismatch) return std::unexpected(*st.mismatch);
  return {};
}

// Keeps every member of `node` that is not a declared JSON name as an additional property.
Result<void> ReadAdditional(const RecordDescriptor& d, JsonNode node, void* record) {
  AnyMap* additional = d.GetOps().additional ? d.GetOps().additional(record) : nullptr;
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

}  // namespace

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

std::string QuoteJsonText(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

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

Result<void> AppendAny(std::string& out, const Any& value) {
  switch (value.type()) {
    case Any::value_t::null:
      out += "null";
      return {};
    case Any::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Any::value_t::string:
      AppendQuoted(out, value.get_ref<const std::string&>());
      return {};
    case Any::value_t::number_float:
      return AppendFloat64(out, value.get<double>());
    case Any::value_t::number_integer:
      return Codec<int64_t>::Encode(value.get<int64_t>(), out);
    case Any::value_t::array: {
      out += '[';
      bool first = true;
      for (const Any& element : value.get_ref<const Any::array_t&>()) {
        if (!first) out += ',';
        first = false;
        KELVANE_CHECK(AppendAny(out, element));
      }
      out += ']';
      return {};
    }
    case Any::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.get_ref<const Any::object_t&>()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, key);
        out += ':';
        KELVANE_CHECK(AppendAny(out, element));
      }
      out += '}';
      return {};
    }
    default: {
      // Unsigned integers and exact decimal numbers.
      KELVANE_TRY(std::string text, base::WriteJson(value));
      out += text;
      return {};
    }
  }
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

const TypeInfo& Codec<std::string>::Info() {
  static const TypeInfo info(TypeKind::kString, "string");
  return info;
}
const TypeInfo& Codec<bool>::Info() {
  static const TypeInfo info(TypeKind::kBool, "bool");
  return info;
}
const TypeInfo& Codec<Time>::Info() {
  static const TypeInfo info(TypeKind::kTime, "Time");
  return info;
}
const TypeInfo& Codec<Any>::Info() {
  static const TypeInfo info(TypeKind::kAny, "any");
  return info;
}

Result<void> Codec<Time>::Decode(JsonNode node, Time& out, DecodeState&) {
  if (node.Kind() == JsonKind::kNull) return {};
  if (node.Kind() != JsonKind::kString) {
    return Fail("Time.UnmarshalJSON: input is not a JSON string");
  }
  KELVANE_TRY(out, ParseRFC3339(node.String()));
  return {};
}

Result<void> Codec<Time>::Encode(const Time& value, std::string& out) {
  KELVANE_TRY(std::string text, FormatRFC3339ForJson(value));
  out += '"';
  out += text;
  out += '"';
  return {};
}

Any Codec<Time>::ToAny(const Time& value) { return FormatRFC3339(value); }

Result<void> Codec<Any>::Decode(JsonNode node, Any& out, DecodeState& st) {
  if (node.HasOverflow()) {
    st.Mismatch(fmt::format("number {}", node.FirstOverflow()), "float64");
    return {};
  }
  out = NodeToAny(node);
  return {};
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

// --- Record descriptors and the record algorithms -------------------------------------------

RecordDescriptor::RecordDescriptor(std::string_view name, std::span<const PropertyDesc> properties,
                                   Decoding decoding,
                                   std::initializer_list<std::string_view> required, Ops ops)
    : name_(name), properties_(properties), decoding_(decoding), required_(required), ops_(ops) {
  write_order_.resize(properties.size());
  for (size_t i = 0; i < properties.size(); ++i) {
    write_order_[i] = static_cast<uint16_t>(i);
    std::string key;
    AppendQuoted(key, properties[i].json_name);
    key += ':';
    quoted_keys_.push_back(std::move(key));
  }
  std::stable_sort(write_order_.begin(), write_order_.end(), [&](uint16_t a, uint16_t b) {
    return properties[a].json_name < properties[b].json_name;
  });
  read_table_ = BuildTable(true);
  name_table_ = BuildTable(false);
}

std::vector<uint16_t> RecordDescriptor::BuildTable(bool read) const {
  size_t size = 4;
  while (size < properties_.size() * 2) size *= 2;
  std::vector<uint16_t> table(size, 0);
  for (size_t i = 0; i < properties_.size(); ++i) {
    const std::string_view key = read ? properties_[i].ReadName() : properties_[i].json_name;
    if (Lookup(table, key, read) >= 0) continue;  // the first declared one wins
    size_t slot = Hash(key) & (size - 1);
    while (table[slot] != 0) slot = (slot + 1) & (size - 1);
    table[slot] = static_cast<uint16_t>(i + 1);
  }
  return table;
}

int RecordDescriptor::FindFolded(std::string_view key) const {
  for (size_t i = 0; i < properties_.size(); ++i) {
    if (EqualFold(properties_[i].ReadName(), key)) return static_cast<int>(i);
  }
  return -1;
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
  d.GetOps().move_assign(target, record.get());
  return {};
}

Result<void> EncodeRecord(const RecordDescriptor& d, const void* record, std::string& out) {
  const auto properties = d.Properties();
  const AnyMap* additional =
      d.GetOps().additional ? d.GetOps().additional(const_cast<void*>(record)) : nullptr;
  static const AnyMap kNone;
  if (additional == nullptr) additional = &kNone;
  auto extra = additional->begin();
  bool first = true;
  auto write_extra = [&]() -> Result<void> {
    if (!first) out += ',';
    first = false;
    AppendQuoted(out, extra->first);
    out += ':';
    KELVANE_CHECK(AppendAny(out, extra->second));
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
    const void* member = p.cmember(record);
    if (!p.present(member)) continue;
    if (!first) out += ',';
    first = false;
    out += d.QuotedKey(index);
    KELVANE_CHECK(p.encode(member, out));
  }
  while (extra != additional->end()) KELVANE_CHECK(write_extra());
  out += '}';
  return {};
}

AnyMap RecordToMap(const RecordDescriptor& d, const void* record) {
  AnyMap map;
  for (const PropertyDesc& p : d.Properties()) {
    const void* member = p.cmember(record);
    if (p.present(member)) map.insert_or_assign(std::string(p.json_name), p.to_any(member));
  }
  if (d.GetOps().additional) {
    for (const auto& [key, value] : *d.GetOps().additional(const_cast<void*>(record))) {
      map.insert_or_assign(key, value);
    }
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
