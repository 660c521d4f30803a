#include "client/runtime/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane::client::runtime {
namespace {

TEST(SelectHeaderTest, PrefersJsonElseTheFirstOrAllTypes) {
  struct Case {
    std::vector<std::string_view> types;
    const char* content_type;
    const char* accept;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"text/plain", "Application/JSON"}, "application/json", "application/json"},
      {{"multipart/form-data"}, "multipart/form-data", "multipart/form-data"},
      {{"text/csv", "application/zip"}, "text/csv", "text/csv,application/zip"},
      {{"application/json; charset=utf-8"},
       "application/json; charset=utf-8",
       "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectHeaderContentType(c.types), c.content_type);
    EXPECT_EQ(SelectHeaderAccept(c.types), c.accept);
  }
}

ParamValue Text(std::string text) { return {std::move(text)}; }
ParamValue Texts(std::vector<std::string> texts) { return ToParamValue(texts); }
ParamValue Float(double value) { return {ParamValue::Float{value}}; }

TEST(ParameterAddToQueryTest, EncodesEveryKindOfValue) {
  struct Add {
    const char* key;
    ParamValue value;
    const char* style = "form";
    CollectionFormat format = CollectionFormat::kNone;
  };
  struct Case {
    const char* name;
    std::vector<Add> adds;
    ValueLists want;
  };
  using CF = CollectionFormat;
  AnyMap nested_record = {{"a", Any{{"b", 1}}}, {"n", nullptr}, {"s", "x"}};
  const Case cases[] = {
      {"csv joins a list into one value",
       {{"fields", Texts({"id", "resourceType", "baseId"}), "form", CF::kCsv}},
       {{"fields", {"id,resourceType,baseId"}}}},
      {"csv does not join after an empty first value",
       {{"k", Texts({"", "a", "b"}), "form", CF::kCsv}},
       {{"k", {"", "a", "b"}}}},
      {"an empty list adds no key", {{"k", Texts({}), "form", CF::kCsv}}, {}},
      {"multi repeats the key",
       {{"k", Texts({"a", "b"}), "form", CF::kMulti}},
       {{"k", {"a", "b"}}}},
      {"calls for one key append in order",
       {{"k", Text("1")}, {"k", Text("2")}},
       {{"k", {"1", "2"}}}},
      {"deepObject indexes list elements",
       {{"ids", Texts({"a", "b"}), "deepObject"}},
       {{"ids[0]", {"a"}}, {"ids[1]", {"b"}}}},
      {"scalars",
       {{"b", ToParamValue(true)},
        {"i", ToParamValue(int32_t{20})},
        {"n", ToParamValue(int64_t{-7})},
        {"u", ToParamValue(std::numeric_limits<uint64_t>::max())},
        {"s", Text("")},
        {"x", ParamValue{}}},
       {{"b", {"true"}},
        {"i", {"20"}},
        {"n", {"-7"}},
        {"u", {"18446744073709551615"}},
        {"s", {""}},
        {"x", {"null"}}}},
      {"floats narrowed to 32 bits",
       {{"f", Float(0.1)},
        {"f", Float(1e40)},
        {"f", Float(-1e40)},
        {"f", Float(std::nan(""))},
        {"f", Float(1e-5)},
        {"f", Float(0.0001)},
        {"f", Float(123456)},
        {"f", Float(1234567)},
        {"f", Float(3.14159265358979)},
        {"f", Float(-0.0)},
        {"f", ToParamValue(2.5f)}},
       {{"f",
         {"0.1", "+Inf", "-Inf", "NaN", "1e-05", "0.0001", "123456", "1.234567e+06", "3.1415927",
          "-0", "2.5"}}}},
      {"maps nest their keys in brackets",
       {{"filter", ToParamValue(std::map<std::string, std::map<std::string, int>>{{"a", {{"b", 1}}},
                                                                                  {"c", {}}})}},
       {{"filter[a][b]", {"1"}}}},
      {"records go through their map",
       {{"r", ParamValue{ParamValue::Record{nested_record}}},
        {"gone", ParamValue{ParamValue::Record{std::nullopt}}}},
       {{"r[a][b]", {"1"}}, {"r[n]", {"null"}}, {"r[s]", {"x"}}}},
      {"other values name their type",
       {{"o", ParamValue{ParamValue::Other{"complex128"}}}},
       {{"o", {"complex128 value"}}}},
  };
  for (const Case& c : cases) {
    ValueLists got;
    for (const Add& add : c.adds)
      ParameterAddToQuery(got, add.key, add.value, add.style, add.format);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ParameterAddToQueryTest, DateTimesGoAsRfc3339) {
  const Time t{63848116800, 500000000, 7200};
  ValueLists got;
  ParameterAddToQuery(got, "since", ToParamValue(t), "form", CollectionFormat::kNone);
  EXPECT_EQ(got, (ValueLists{{"since", {FormatRFC3339(t)}}}));
}

TEST(ParameterAddToHeaderTest, TheLastTextWins) {
  HeaderMap headers{{"X-Mode", "old"}};
  ParameterAddToHeader(headers, "X-Mode", Text("a"), "", CollectionFormat::kNone);
  ParameterAddToHeader(headers, "X-List", Texts({"1", "2"}), "", CollectionFormat::kCsv);
  EXPECT_EQ(headers, (HeaderMap{{"X-List", "2"}, {"X-Mode", "a"}}));
}

struct Widget {
  std::optional<AnyMap> map;
  std::optional<AnyMap> ToMap() const { return map; }
};

struct Color {
  static constexpr std::string_view kEnumName = "Color";
  std::string value;
  const std::string& Value() const { return value; }
};

TEST(ParameterValueToStringTest, ScalarsRecordsAndTheRest) {
  const Widget widget{AnyMap{{"id", "w-1"}, {"size", 3.0}, {"tags", Any::array({"a", 1})}}};
  struct Case {
    ParamValue value;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {Text("a/b"), "id", "a/b"},
      {ToParamValue(int32_t{7}), "id", "7"},
      {ToParamValue(false), "id", "false"},
      {ToParamValue(Color{"red"}), "id", "red"},
      {ToParamValue(1e21), "id", "1e+21"},
      {ToParamValue(widget), "id", "w-1"},
      {ToParamValue(widget), "size", "3"},
      {ToParamValue(widget), "tags", "[a 1]"},
      {ToParamValue(widget), "missing", ""},
      {ToParamValue(Widget{}), "id", ""},
      {Texts({"a"}), "id", ""},
      {ParamValue{}, "id", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParameterValueToString(c.value, c.name), c.want);
}

TEST(ToParamValueTest, TakesCppValuesApart) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ToParamValue(std::optional<int>{}).value));
  EXPECT_EQ(std::get<int64_t>(ToParamValue(std::optional<int>{5}).value), 5);
  EXPECT_EQ(std::get<uint64_t>(ToParamValue(5u).value), 5u);
  EXPECT_EQ(std::get<std::string>(ToParamValue("text").value), "text");

  const ParamValue any = AnyToParamValue(
      Any::parse(R"({"f":1.5,"i":-2,"u":18446744073709551615,"l":[true,null],"s":"x"})"));
  const auto& map = std::get<ParamValue::Map>(any.value);
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(std::get<ParamValue::Float>(map[0].second.value).value, 1.5);
  EXPECT_EQ(std::get<int64_t>(map[1].second.value), -2);
  const auto& list = std::get<ParamValue::List>(map[2].second.value);
  EXPECT_TRUE(std::get<bool>(list[0].value));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(list[1].value));
  EXPECT_EQ(std::get<std::string>(map[3].second.value), "x");
  EXPECT_EQ(std::get<uint64_t>(map[4].second.value), 18446744073709551615u);
}

}  // namespace
}  // namespace kelvane::client::runtime
