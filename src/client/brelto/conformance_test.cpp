#include "client/runtime/testing_conformance.hpp"

#include "client/brelto/catalog.hpp"

namespace kelvane::client::brelto {
namespace {

using runtime::testing::RecordConformanceTest;

INSTANTIATE_TEST_SUITE_P(Brelto, RecordConformanceTest,
                         ::testing::ValuesIn(runtime::testing::Entries(CatalogRecords())),
                         runtime::testing::EntryName);

// Every enumeration reads each allowed value and refuses a text outside its list.
TEST(BreltoEnumConformanceTest, AllowedValuesReadAndOthersFail) {
  for (const runtime::EnumEntry& e : CatalogEnums()) {
    for (std::string_view value : e.values) {
      auto read = e.unmarshal(runtime::QuoteJsonText(value));
      ASSERT_TRUE(read.has_value()) << e.name << " " << value;
      EXPECT_EQ(*read, value);
    }
    EXPECT_EQ(e.unmarshal("\"not a value\"").error().What(),
              "not a value is not a valid " + std::string(e.name));
    EXPECT_EQ(e.unmarshal("null").error().What(), " is not a valid " + std::string(e.name));
    EXPECT_FALSE(e.unmarshal("1").has_value());
  }
}

}  // namespace
}  // namespace kelvane::client::brelto
