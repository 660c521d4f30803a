#include "lib/problems.hpp"

#include <gtest/gtest.h>

#include "lib/identifier.hpp"

namespace kelvane::lib {
namespace {

TEST(ProblemTest, JsonOmitsEmptyExtrasAndEscapesHtml) {
  EXPECT_EQ(NewProblem("a <b> & c", 404, "NOT_FOUND").JSON(),
            "{\"msg\":\"a \\u003cb\\u003e \\u0026 c\",\"errCode\":\"NOT_FOUND\"}\n");
  EXPECT_EQ(NewProblem("m", 400, "X", nlohmann::json::array({1, "z"})).JSON(),
            "{\"msg\":\"m\",\"errCode\":\"X\",\"extras\":[1,\"z\"]}\n");
}

TEST(ProblemTest, AsProblemDecodesOneValue) {
  auto empty = AsProblem("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->msg, "");
  EXPECT_EQ(empty->status_code, 0);

  auto full = AsProblem(R"({"MSG":"gone","errCode":"E","extras":[{"k":1}],"other":3} trailing)");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->msg, "gone");
  EXPECT_EQ(full->err_code, "E");
  EXPECT_EQ(full->extras.dump(), R"([{"k":1}])");

  for (const char* bad : {"", "not json", "[1]", R"({"msg":3})", R"({"extras":{}})"}) {
    EXPECT_FALSE(AsProblem(bad).has_value()) << bad;
  }
}

// Keys are read as in every JSON record: letter case folded (the long s and the Kelvin sign
// too), the later of two keys for one field winning, null leaving a field as it is.
TEST(ProblemTest, AsProblemReadsKeysAsJsonRecordsDo) {
  struct Case {
    const char* body;
    const char* msg;
    const char* err_code;
  };
  const Case cases[] = {
      {R"({"msg":"first","MSG":"second"})", "second", ""},
      {R"({"MSG":"first","msg":"second"})", "second", ""},
      {R"({"msg":"kept","Msg":null})", "kept", ""},
      {"{\"m\xC5\xBFg\":\"long s\",\"errCode\":\"E\"}", "long s", "E"},
      {"{\"msg\":\"m\",\"errCode\":\"a\",\"ERRCODE\":\"b\"}", "m", "b"},
      {"{\"msg\":\"\xE2\x84\xAA\",\"errcode\":\"k\"}", "\xE2\x84\xAA", "k"},
      {"{\"\xC4\xB0"
       "d\":\"x\",\"msg\":\"m\"}",
       "m", ""},
  };
  for (const Case& c : cases) {
    auto problem = AsProblem(c.body);
    ASSERT_TRUE(problem.has_value()) << c.body;
    EXPECT_EQ(problem->msg, c.msg) << c.body;
    EXPECT_EQ(problem->err_code, c.err_code) << c.body;
  }
  auto extras = AsProblem(R"({"extras":[1],"EXTRAS":[{"n":12345678901234567890},2.5]})");
  ASSERT_TRUE(extras.has_value());
  EXPECT_EQ(extras->extras.dump(), R"([{"n":12345678901234567890},2.5])");
}

TEST(IdentifierTest, ValidateIdentifier) {
  for (const char* ok : {"a", "_x", "a1-b_c", "Z-"}) EXPECT_TRUE(ValidateIdentifier(ok)) << ok;
  for (const char* bad : {"", "1a", "-a", "a.b", "a b", "é", "aé"}) {
    auto r = ValidateIdentifier(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().What(), kInvalidIdentifierMessage);
    const Problem* p = r.error().As<Problem>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->status_code, 400);
    EXPECT_EQ(p->err_code, "INVALID_IDENTIFIER");
    EXPECT_EQ(p->extras, nlohmann::json::array({{{"identifier", bad}}}));
  }
  EXPECT_EQ(Wrap(ValidateIdentifier("9").error(), "invalid strategy name").What(),
            std::string("invalid strategy name: ") + std::string(kInvalidIdentifierMessage));
}

}  // namespace
}  // namespace kelvane::lib
