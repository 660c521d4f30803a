#pragma once

// The schema-driven conformance check of generated records: every record of a client's catalog
// is taken through the rules of the record family, with sample values made from its descriptor.
// Include only from tests:
//
//   INSTANTIATE_TEST_SUITE_P(Dunmor, RecordConformanceTest,
//                            ::testing::ValuesIn(runtime::testing::Entries(CatalogRecords())),
//                            runtime::testing::EntryName);

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/runtime/catalog.hpp"
#include "client/runtime/record.hpp"

namespace kelvane::client::runtime::testing {

inline std::vector<RecordEntry> Entries(std::span<const RecordEntry> entries) {
  return std::vector<RecordEntry>(entries.begin(), entries.end());
}

inline std::vector<EnumEntry> Entries(std::span<const EnumEntry> entries) {
  return std::vector<EnumEntry>(entries.begin(), entries.end());
}

inline std::string EntryName(const ::testing::TestParamInfo<RecordEntry>& info) {
  return std::string(info.param.descriptor().Name());
}
inline std::string EnumName(const ::testing::TestParamInfo<EnumEntry>& info) {
  return std::string(info.param.name);
}

// An owned record of a descriptor's type.
class AnyRecord {
 public:
  explicit AnyRecord(const RecordDescriptor& d)
      : d_(&d), ptr_(d.GetOps().create(), d.GetOps().destroy) {}
  void* get() const { return ptr_.get(); }
  Result<void> Read(std::string_view json) { return UnmarshalRecord(*d_, ptr_.get(), json); }
  std::string Write() const {
    auto text = MarshalRecord(*d_, ptr_.get());
    return text ? *text : "<" + text.error().What() + ">";
  }
  nlohmann::json Json() const { return nlohmann::json::parse(Write()); }

 private:
  const RecordDescriptor* d_;
  std::unique_ptr<void, void (*)(void*)> ptr_;
};

// A sample JSON value of a type: one of everything, the first allowed value of an enumeration,
// a record with every property set (only its required ones below `depth` 0, so that records that
// contain themselves end).
inline nlohmann::json Sample(const TypeDesc& type, int depth = 3);

inline nlohmann::json SampleRecord(const RecordDescriptor& d, int depth) {
  nlohmann::json object = nlohmann::json::object();
  for (const PropertyDesc& p : d.Properties()) {
    if (depth <= 0 && p.presence != Presence::kRequired) continue;
    object[std::string(p.ReadName())] = Sample(*p.value_type, depth - 1);
  }
  return object;
}

inline nlohmann::json Sample(const TypeDesc& type, int depth) {
  switch (type.kind) {
    case TypeKind::kString:
      return "text <&>";
    case TypeKind::kBool:
      return true;
    case TypeKind::kInt32:
    case TypeKind::kInt64:
      return 7;
    case TypeKind::kFloat32:
      return 1.5;
    case TypeKind::kFloat64:
      return 2.25;
    case TypeKind::kTime:
      return "2024-05-01T12:00:00.5+02:00";
    case TypeKind::kAny:
      return nlohmann::json::parse(R"({"k":[1.5,"v",null]})");
    case TypeKind::kList: {
      nlohmann::json list = nlohmann::json::array();
      list.push_back(Sample(*type.elem, depth));
      return list;
    }
    case TypeKind::kMap: {
      nlohmann::json map = nlohmann::json::object();
      map["key"] = Sample(*type.elem, depth);
      return map;
    }
    case TypeKind::kRecord:
      return SampleRecord(type.record(), depth);
    case TypeKind::kEnum:
      return std::string(type.enum_values.front());
    case TypeKind::kOptional:
    case TypeKind::kNullable:
      return Sample(*type.elem, depth);
  }
  return nullptr;
}

// The type under optional and nullable wrappers.
inline const TypeDesc& Bare(const TypeDesc& type) {
  if (type.kind == TypeKind::kOptional || type.kind == TypeKind::kNullable) return *type.elem;
  return type;
}

inline std::string FirstRequired(const RecordDescriptor& d) {
  return d.Required().empty() ? "" : std::string(d.Required().front());
}

class RecordConformanceTest : public ::testing::TestWithParam<RecordEntry> {
 protected:
  const RecordDescriptor& d() const { return GetParam().descriptor(); }
};

// A fresh record writes exactly its required properties.
TEST_P(RecordConformanceTest, FreshRecordWritesItsRequiredPropertiesOnly) {
  AnyRecord record(d());
  std::set<std::string> expected;
  for (const PropertyDesc& p : d().Properties()) {
    if (p.presence == Presence::kRequired) expected.insert(std::string(p.json_name));
  }
  std::set<std::string> keys;
  for (const auto& [key, value] : RecordToMap(d(), record.get())) keys.insert(key);
  EXPECT_EQ(keys, expected);
  std::set<std::string> written;
  const nlohmann::json json = record.Json();
  for (const auto& [key, value] : json.items()) written.insert(key);
  EXPECT_EQ(written, expected);
}

// {} names the first required property (in check order), or reads as an empty record.
TEST_P(RecordConformanceTest, EmptyObjectNamesTheFirstRequiredProperty) {
  AnyRecord record(d());
  auto read = record.Read("{}");
  const Decoding variant = d().GetDecoding();
  if ((variant == Decoding::kChecked || variant == Decoding::kStrict) && !d().Required().empty()) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().What(), "no value given for required property " + FirstRequired(d()));
  } else {
    ASSERT_TRUE(read.has_value()) << read.error().What();
  }
}

// Every property set to a sample value reads and writes back the same JSON.
TEST_P(RecordConformanceTest, EveryPropertyRoundTrips) {
  const nlohmann::json sample = SampleRecord(d(), 3);
  AnyRecord record(d());
  auto read = record.Read(sample.dump());
  ASSERT_TRUE(read.has_value()) << read.error().What() << "\n" << sample.dump();
  nlohmann::json expected = nlohmann::json::object();
  for (const PropertyDesc& p : d().Properties()) {
    expected[std::string(p.json_name)] = sample[std::string(p.ReadName())];
  }
  EXPECT_EQ(record.Json(), expected);
}

// Per property: absent, null and empty, each as the property's presence says.
TEST_P(RecordConformanceTest, AbsentNullAndEmptyFollowThePresenceOfEachProperty) {
  const nlohmann::json base = SampleRecord(d(), 3);
  for (const PropertyDesc& p : d().Properties()) {
    SCOPED_TRACE(std::string(p.json_name));
    const std::string key(p.ReadName());
    const std::string name(p.json_name);
    const TypeDesc& bare = Bare(*p.value_type);
    const bool required_checked = p.presence == Presence::kRequired &&
                                  d().GetDecoding() != Decoding::kPlain &&
                                  d().GetDecoding() != Decoding::kDefault;

    // Absent.
    nlohmann::json without = base;
    without.erase(key);
    AnyRecord absent(d());
    auto read = absent.Read(without.dump());
    if (required_checked) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().What(), "no value given for required property " + name);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().What();
      EXPECT_EQ(absent.Json().contains(name), p.presence == Presence::kRequired);
    }

    // Null.
    nlohmann::json with_null = base;
    with_null[key] = nullptr;
    AnyRecord nulled(d());
    read = nulled.Read(with_null.dump());
    if (p.presence == Presence::kOptional) {
      ASSERT_TRUE(read.has_value()) << read.error().What();
      EXPECT_FALSE(nulled.Json().contains(name));
    } else if (p.presence == Presence::kNullable) {
      ASSERT_TRUE(read.has_value()) << read.error().What();
      EXPECT_TRUE(nulled.Json().at(name).is_null());
    } else if (bare.kind == TypeKind::kEnum) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().What(), " is not a valid " + std::string(bare.enum_name));
    } else if (bare.kind == TypeKind::kRecord) {
      const RecordDescriptor& nested = bare.record();
      const bool checks = (nested.GetDecoding() == Decoding::kChecked ||
                           nested.GetDecoding() == Decoding::kStrict) &&
                          !nested.Required().empty();
      EXPECT_EQ(read.has_value(), !checks);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().What();
      const nlohmann::json written = nulled.Json().at(name);
      if (bare.kind == TypeKind::kList || bare.kind == TypeKind::kMap ||
          bare.kind == TypeKind::kAny) {
        EXPECT_TRUE(written.is_null());
      } else {
        EXPECT_FALSE(written.is_null());  // the zero value of its type
      }
    }

    // Empty lists and maps stay present.
    if (bare.kind == TypeKind::kList || bare.kind == TypeKind::kMap) {
      nlohmann::json with_empty = base;
      with_empty[key] =
          bare.kind == TypeKind::kList ? nlohmann::json::array() : nlohmann::json::object();
      AnyRecord empty(d());
      read = empty.Read(with_empty.dump());
      ASSERT_TRUE(read.has_value()) << read.error().What();
      EXPECT_EQ(empty.Json().at(name), with_empty[key]);
    }
  }
}

// A key the record does not declare is kept, refused or dropped, as the variant says.
TEST_P(RecordConformanceTest, UndeclaredKeysAreKeptRefusedOrDropped) {
  nlohmann::json sample = SampleRecord(d(), 3);
  sample["zzUndeclared"] = nlohmann::json::parse(R"({"n":9007199254740993})");
  AnyRecord record(d());
  auto read = record.Read(sample.dump());
  if (d().GetDecoding() == Decoding::kStrict) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().What(), "json: unknown field \"zzUndeclared\"");
    return;
  }
  ASSERT_TRUE(read.has_value()) << read.error().What();
  if (d().HasAdditionalProperties()) {
    // Held as a 64-bit float: 2^53 + 1 comes back as 2^53.
    EXPECT_EQ(record.Json()["zzUndeclared"]["n"].dump(), "9007199254740992");
  } else {
    EXPECT_FALSE(record.Json().contains("zzUndeclared"));
  }
}

// A failed reading leaves the record as it was.
TEST_P(RecordConformanceTest, FailedReadingLeavesTheRecordUnchanged) {
  const nlohmann::json sample = SampleRecord(d(), 3);
  AnyRecord record(d());
  ASSERT_TRUE(record.Read(sample.dump()).has_value());
  const std::string before = record.Write();
  EXPECT_FALSE(record.Read("[1]").has_value());
  EXPECT_FALSE(record.Read("{\"a\":").has_value());
  EXPECT_EQ(record.Write(), before);
}

class EnumConformanceTest : public ::testing::TestWithParam<EnumEntry> {};

// An enumeration reads each allowed value, and refuses any other text (null reads as the empty
// text, which no enumeration allows) and anything but a string.
TEST_P(EnumConformanceTest, AllowedValuesReadAndOthersFail) {
  const EnumEntry& e = GetParam();
  for (std::string_view value : e.values) {
    auto read = e.unmarshal(QuoteJsonText(value));
    ASSERT_TRUE(read.has_value()) << value;
    EXPECT_EQ(*read, value);
  }
  const std::string name(e.name);
  EXPECT_EQ(e.unmarshal("\"not a value\"").error().What(), "not a value is not a valid " + name);
  EXPECT_EQ(e.unmarshal("null").error().What(), " is not a valid " + name);
  EXPECT_FALSE(e.unmarshal("1").has_value());
}

}  // namespace kelvane::client::runtime::testing

namespace kelvane::client::runtime {

// How a test's parameter is shown in its description: by the record's or enumeration's name,
// not as raw bytes.
inline void PrintTo(const RecordEntry& entry, std::ostream* out) {
  *out << entry.descriptor().Name();
}
inline void PrintTo(const EnumEntry& entry, std::ostream* out) { *out << entry.name; }

}  // namespace kelvane::client::runtime
