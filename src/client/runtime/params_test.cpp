/*
 * Checks how typed values become header, query and path texts. Inputs mostly pass through Of, so
 * the encoding tests also run ParamValueOf on real type descriptions; records, Other values and
 * some scalars are built directly as ParamValue. Larger tests are tables whose rows are compared
 * with exact expected texts, so a change to an encoding rule shows up as a changed literal here.
 */
#include "client/runtime/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/runtime/codec.hpp"

namespace kelvane::client::runtime {
namespace {

// A value taken apart as an operation takes its parameters apart: through its type's description.
template <typename T>
ParamValue Of(const T& value) {
  // ParamValueOf reads through an untyped pointer, so the description must match the object;
  // taking both from the same T guarantees that.
  return ParamValueOf(&value, kTypeOf<T>);
}

TEST(SelectHeaderTest, PrefersJsonElseTheFirstOrAllTypes) {
  struct Case {
    std::vector<std::string_view> types;
    const char* content_type;
    const char* accept;
  };
  // The second row shows the match ignoring case and position and returning the fixed lower-case
  // spelling. In the last row the charset suffix defeats the equality test, so the entry comes
  // back unchanged as the first of the list.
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
ParamValue Texts(std::vector<std::string> texts) { return Of(texts); }
// Keeps the full double; narrowing to 32 bits happens later, in the query and header encoding.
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
    // Applied in order to one ValueLists, so a row can show how a later call adds to the values of
    // an earlier one.
    std::vector<Add> adds;
    ValueLists want;
  };
  using CF = CollectionFormat;
  // The null entry must still yield the text "null", unlike a record without a map, which adds no
  // key.
  AnyMap nested_record = {{"a", Any{{"b", 1}}}, {"n", nullptr}, {"s", "x"}};
  // Csv joining looks only at the first stored value: with "", "a", "b" it stays empty, so the
  // three remain apart. In the float row 1e40 is beyond the 32-bit range and becomes "+Inf";
  // 123456 has decimal exponent 5 and stays plain, while 1234567 has exponent 6 and becomes
  // "1.234567e+06". The empty inner map under "c" leaves no key behind.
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
       {{"b", Of(true)},
        {"i", Of(int32_t{20})},
        {"n", Of(int64_t{-7})},
        {"u", Of(Any(std::numeric_limits<uint64_t>::max()))},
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
        {"f", Of(2.5f)}},
       {{"f",
         {"0.1", "+Inf", "-Inf", "NaN", "1e-05", "0.0001", "123456", "1.234567e+06", "3.1415927",
          "-0", "2.5"}}}},
      {"maps nest their keys in brackets",
       {{"filter",
         Of(std::map<std::string, std::map<std::string, int32_t>>{{"a", {{"b", 1}}}, {"c", {}}})}},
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
  ParameterAddToQuery(got, "since", Of(t), "form", CollectionFormat::kNone);
  // The expected text comes from the same formatter, so this checks that a Time reaches
  // FormatRFC3339, not the format itself.
  EXPECT_EQ(got, (ValueLists{{"since", {FormatRFC3339(t)}}}));
}

TEST(ParameterAddToHeaderTest, TheLastTextWins) {
  HeaderMap headers{{"X-Mode", "old"}};
  ParameterAddToHeader(headers, "X-Mode", Text("a"), "", CollectionFormat::kNone);
  // The header encoder ignores the format, so kCsv joins nothing: "1" is stored, then overwritten
  // by "2".
  ParameterAddToHeader(headers, "X-List", Texts({"1", "2"}), "", CollectionFormat::kCsv);
  EXPECT_EQ(headers, (HeaderMap{{"X-List", "2"}, {"X-Mode", "a"}}));
}

class Color : public StringEnum<Color> {
 public:
  using StringEnum::StringEnum;
  static constexpr std::string_view kEnumName = "Color";
  static constexpr std::string_view kAllowedValues[] = {"red"};
};

TEST(ParameterValueToStringTest, ScalarsRecordsAndTheRest) {
  // Only a record looks at the name; for other kinds in the table it has no effect.
  const ParamValue widget{
      ParamValue::Record{AnyMap{{"id", "w-1"}, {"size", 3.0}, {"tags", Any::array({"a", 1})}}}};
  struct Case {
    ParamValue value;
    const char* name;
    const char* want;
  };
  // Path texts differ from query texts: doubles are not narrowed, so 1e21 prints as "1e+21" rather
  // than from its 32-bit neighbour, and an absent value gives "" instead of "null".
  const Case cases[] = {
      {Text("a/b"), "id", "a/b"}, {Of(int32_t{7}), "id", "7"},
      {Of(false), "id", "false"}, {Of(Color("red")), "id", "red"},
      {Of(1e21), "id", "1e+21"},  {widget, "id", "w-1"},
      {widget, "size", "3"},      {widget, "tags", "[a 1]"},
      {widget, "missing", ""},    {ParamValue{ParamValue::Record{std::nullopt}}, "id", ""},
      {Texts({"a"}), "id", ""},   {ParamValue{}, "id", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParameterValueToString(c.value, c.name), c.want);
}

// std::get throws when the variant holds another kind, so these lines check the chosen alternative
// as well as the value.
TEST(ParamValueOfTest, TakesDescribedValuesApart) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Of(std::optional<int32_t>{}).value));
  EXPECT_EQ(std::get<int64_t>(Of(std::optional<int32_t>{5}).value), 5);
  EXPECT_EQ(std::get<uint64_t>(Of(Any(5u)).value), 5u);
  EXPECT_EQ(std::get<std::string>(Of(std::string("text")).value), "text");
  EXPECT_EQ(std::get<ParamValue::Float>(Of(2.5f).value).value, 2.5);

  const ParamValue any =
      Of(Any::parse(R"({"f":1.5,"i":-2,"u":18446744073709551615,"l":[true,null],"s":"x"})"));
  // Entries follow the key order of the parsed object, f, i, l, s, u, not the order in the text,
  // which is why "l" is at index 2 and "u" at 4.
  const auto& map = std::get<ParamValue::Map>(any.value);
  // Stops the test on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(std::get<ParamValue::Float>(map[0].second.value).value, 1.5);
  EXPECT_EQ(std::get<int64_t>(map[1].second.value), -2);
  const auto& list = std::get<ParamValue::List>(map[2].second.value);
  EXPECT_TRUE(std::get<bool>(list[0].value));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(list[1].value));
  EXPECT_EQ(std::get<std::string>(map[3].second.value), "x");
  // This value exceeds the int64_t range, so it must stay unsigned to survive intact.
  EXPECT_EQ(std::get<uint64_t>(map[4].second.value), 18446744073709551615u);
}

}  // namespace
}  // namespace kelvane::client::runtime
