#include "analyzer/names.hpp"

#include <gtest/gtest.h>

namespace kelvane::analyzer {
namespace {

TEST(SanitizeIdentifierTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"resource.aws_vpc.main", "resource_aws_vpc_main"},
      {"locals.app_name", "locals_app_name"},
      {"module.vpc", "module_vpc"},
      {"a___b", "a__b"},
      {"a____b", "a__b"},
      {"x__", "x"},
      {"_x_", "_x"},
      {"--a--", "--a--"},
      {"h\xc3\xa9llo w\xc3\xb6rld", "h_llo_w_rld"},
      {"", ""},
      {"_", ""},
      {"...", ""},
      {"\xc3\xa9\xc3\xa9", ""},
      {"a.[0].b", "a_0_b"},
      {"\xff\xfe"
       "a",
       "_a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeIdentifier(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace kelvane::analyzer
