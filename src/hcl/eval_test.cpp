/*
 * Checks constant evaluation from source text to result: each expression is parsed, evaluated and
 * turned into one string that a table row can state. That string shows the value when evaluation
 * reported nothing, and the diagnostics otherwise, so successes and failures share the same row
 * type and comparison. Two further tests bypass the string form: one checks the unknown value and
 * source range of a failed evaluation, the other the stricter rule for constant strings.
 */
#include "hcl/eval.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "hcl/parser.hpp"

namespace kelvane::hcl {
namespace {

// A compact text of a value: strings quoted, lists [a, b], objects {k = v, ...}, unknown "?".
std::string Show(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kUnknown:
      return "?";
    case Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::kNumber:
      // Number text does not keep the source spelling: `1.0` shows as 1 and `1.50` inside a
      // template as 1.5.
      return v.AsNumber().String();
    case Value::Kind::kString:
      // The quotes keep a string apart from a number or bool with the same text, so `false ? "a" :
      // 1` must show "1" in quotes, proving that the number was converted.
      return base::Quote(v.AsString());
    case Value::Kind::kList: {
      std::vector<std::string> items;
      for (const Value& item : v.AsList()) items.push_back(Show(item));
      return "[" + base::JoinStrings(items, ", ") + "]";
    }
    case Value::Kind::kObject: {
      std::vector<std::string> items;
      // Keys are written without quotes and in the order the object yields them. The expected
      // texts therefore rely on that order: `{b = 1, a = 2}` is walked as a, then b.
      for (const auto& [k, item] : v.AsObject()) items.push_back(k + " = " + Show(item));
      return "{" + base::JoinStrings(items, ", ") + "}";
    }
  }
  // Reached only for a kind the switch does not list, since every case above returns.
  return "";
}

EvalResult Evaluate(const std::string& src) {
  ExprParseResult parsed = ParseExpression(src, "expr.hcl");
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void. The source text is added to the message to identify the failing row.
  EXPECT_FALSE(parsed.diagnostics.HasErrors()) << src << ": " << parsed.diagnostics.String();
  // Without an expression there is nothing to dereference; the caller then gets a default value
  // with no diagnostics.
  if (!parsed.expr) return {};
  return EvaluateConstant(*parsed.expr);
}

// The value, or the diagnostics as "summary: detail" joined by " | ".
std::string Outcome(const std::string& src) {
  EvalResult r = Evaluate(src);
  // Any diagnostic, even a warning, hides the value, so a row that expects a value also asserts
  // that evaluation was silent.
  if (r.diagnostics.empty()) return Show(r.value);
  std::vector<std::string> texts;
  // Diagnostics keep their reported order, which the tables therefore fix: `"a" + []` must report
  // the left operand before the right.
  for (const Diagnostic& d : r.diagnostics) texts.push_back(d.summary + ": " + d.detail);
  return base::JoinStrings(texts, " | ");
}

// `want` holds a value's text in one table and the joined diagnostics in the other.
struct Case {
  const char* src;
  const char* want;
};

TEST(EvaluateConstantTest, Values) {
  // Some rows mark boundaries between rules. Arithmetic converts strings (`"5" + 1` is 6) but
  // equality does not (`1 == "1"` is false). `0.1 + 0.2 == 0.3` holds, which it would not with
  // binary doubles. A template that is just one interpolation passes its value through, so
  // `"${null}"` is null rather than an error. A repeated key in an object literal keeps the last
  // value, while a for expression needs `...` to accept one.
  const Case cases[] = {
      {"1.0", "1"},
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 / 4 - 0.5", "2"},
      {"-7 % 3", "-1"},
      {"0.1 + 0.2 == 0.3", "true"},
      {"!true || 1 < 2 && 2 >= 2", "true"},
      {"1 == \"1\"", "false"},
      {"[1, \"a\"] == [1, \"a\"]", "true"},
      {"{a = 1} != {a = 2}", "true"},
      {"null == null", "true"},
      {"\"5\" + 1", "6"},
      {"!\"false\"", "true"},
      {"true ? 1 : 2", "1"},
      {"false ? \"a\" : 1", "\"1\""},
      {"true ? 1 : var.x", "1"},  // only the chosen branch reports
      {"\"x-${1 + 1}-${true}-${1.50}\"", "\"x-2-true-1.5\""},
      {"\"${null}\"", "null"},
      {"\"%{if 1 > 0}yes%{else}no%{endif}\"", "\"yes\""},
      {"\"%{for i, v in [\"a\", \"b\"]}${i}=${v};%{endfor}\"", "\"0=a;1=b;\""},
      {"\"e${\"\\u0301\"}\"", "\"\u00e9\""},  // the joined text is NFC-normalised
      {"<<EOT\n  ${1}\nEOT\n", "\"  1\\n\""},
      {"[1, 2, 3][1]", "2"},
      {"[1, 2][0 + 1]", "2"},
      {"{a = {b = [5]}}.a.b[0]", "5"},
      {"{a = 1}[\"a\"]", "1"},
      {"[\"x\"][\"0\"]", "\"x\""},
      {"{a = 1, \"b\" = 2, (1) = 3, (true) = 4}", "{1 = 3, a = 1, b = 2, true = 4}"},
      {"{a = 1, a = 2}", "{a = 2}"},
      {"[for x in [1, 2, 3] : x * 2 if x > 1]", "[4, 6]"},
      {"{for k, v in {a = 1, b = 2} : v => k}", "{1 = \"a\", 2 = \"b\"}"},
      {"{for x in [\"a\", \"b\", \"a\"] : x => x...}", "{a = [\"a\", \"a\"], b = [\"b\"]}"},
      {"[for k, v in {b = 1, a = 2} : k]", "[\"a\", \"b\"]"},
      {"[{a = 1}, {a = 2}][*].a", "[1, 2]"},
      {"{a = 1}.*.a", "[1]"},
      {"null[*]", "[]"},
  };
  // A mismatch does not stop the loop, so one run lists all failing rows, each named by its
  // source.
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.src), c.want) << c.src;
}

TEST(EvaluateConstantTest, Diagnostics) {
  // Messages are compared whole, so any change of wording or punctuation fails here. The two
  // reference errors differ by scope: `y` in `[for x in y : x]` is evaluated where no variables
  // exist, while `z` in `[for x in [1] : z]` sits in the body, where `x` is defined and the lookup
  // fails by name.
  const Case cases[] = {
      {"var.x", "Variables not allowed: Variables may not be used here."},
      {"upper(\"a\")", "Function calls not allowed: Functions may not be called here."},
      {"-true", "Invalid operand: Unsuitable value for unary operand: number required."},
      {"!1", "Invalid operand: Unsuitable value for unary operand: bool required."},
      {"-null", "Operation failed: Error during operation: argument must not be null."},
      {"1 / 0", "Operation failed: Error during operation: division by zero."},
      {"1 % 0", "Operation failed: Error during operation: division by zero."},
      {"1 + null", "Operation failed: Error during operation: argument must not be null."},
      {"\"a\" + []",
       "Invalid operand: Unsuitable value for left operand: a number is required. | "
       "Invalid operand: Unsuitable value for right operand: number required."},
      {"1 && true", "Invalid operand: Unsuitable value for left operand: bool required."},
      {"\"a${null}\"",
       "Invalid template interpolation value: The expression result is null. Cannot include a "
       "null value in a string template."},
      {"\"a${[1]}\"",
       "Invalid template interpolation value: Cannot include the given value in a string "
       "template: string required."},
      {"null ? 1 : 2",
       "Null condition: The condition value is null. Conditions must either be true or false."},
      {"1 ? 1 : 2", "Incorrect condition type: The condition expression must be of type bool."},
      {"true ? [1] : {a = 1}",
       "Inconsistent conditional result types: The true and false result expressions must have "
       "consistent types. The given expressions are tuple and object, respectively."},
      {"true ? [1] : [1, 2]",
       "Inconsistent conditional result types: The true and false result expressions must have "
       "consistent types. The given expressions are tuple and tuple, respectively."},
      {"[1][2]",
       "Invalid index: The given key does not identify an element in this collection "
       "value."},
      {"[1][0.5]",
       "Invalid index: The given key does not identify an element in this collection value: "
       "indexing a sequence requires a whole number, but the given index (0.5) has a fractional "
       "part."},
      {"{a = 1}[0]",
       "Invalid index: The given key does not identify an element in this collection value. An "
       "object only supports looking up attributes by name, not by numeric index."},
      {"\"s\"[0]", "Invalid index: This value does not have any indices."},
      {"null[0]",
       "Attempt to index null value: This value is null, so it does not have any "
       "indices."},
      {"{a = 1}.b", "Unsupported attribute: This object does not have an attribute named \"b\"."},
      {"[1].b", "Unsupported attribute: This value does not have any attributes."},
      {"[for x in y : x]", "Variables not allowed: Variables may not be used here."},
      {"[for x in [1] : z]", "Unknown variable: There is no variable named \"z\"."},
      {"[for x in 1 : x]",
       "Iteration over non-iterable value: A value of type number cannot be used as the "
       "collection in a 'for' expression."},
      {"[for x in null : x]",
       "Iteration over null value: A null value cannot be used as the collection in a 'for' "
       "expression."},
      {"[for x in [1] : x if x]",
       "Invalid 'for' condition: The 'if' clause value is invalid: bool required."},
      {"{for x in [\"a\", \"a\"] : x => 1}",
       "Duplicate object key: Two different items produced the key \"a\" in this 'for' "
       "expression. If duplicates are expected, use the ellipsis (...) after the value "
       "expression to enable grouping by key."},
      {"{for x in [null] : x => 1}",
       "Invalid object key: Key expression in 'for' expression must not produce a null value."},
      {"{a.b = 1}",
       "Ambiguous attribute key: If this expression is intended to be a reference, wrap it in "
       "parentheses. If it's instead intended as a literal name containing periods, wrap it in "
       "quotes to create a string literal."},
      {"{(null) = 1}", "Null value as key: Can't use a null value as a key."},
      {"{([]) = 1}", "Incorrect key type: Can't use this value as a key: string required."},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.src), c.want) << c.src;
}

TEST(EvaluateConstantTest, FailedEvaluationIsUnknownWithSubject) {
  EvalResult r = Evaluate("1 + var.region");
  EXPECT_FALSE(r.value.IsKnown());
  // ASSERT stops the test here if the count is wrong, which keeps the index below within bounds.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  // The end column is exclusive: in `1 + var.region`, `var` fills columns 5 to 7, so the subject
  // covers only the root name and not `.region`.
  EXPECT_EQ(r.diagnostics[0].subject->String(), "expr.hcl:1,5-8");
}

TEST(ConstantStringTest, OnlyDiagnosticFreeKnownStrings) {
  auto constant = [](const std::string& src) {
    ExprParseResult parsed = ParseExpression(src, "expr.hcl");
    // The conditional's type is the optional string, to which `nullopt` converts when parsing
    // gives no expression.
    return parsed.expr ? ConstantString(*parsed.expr) : std::nullopt;
  };
  EXPECT_EQ(constant("\"west\""), "west");
  EXPECT_EQ(constant("\"${\"a\"}b\""), "ab");
  // An empty string is a present value, distinct from nullopt.
  EXPECT_EQ(constant("\"\""), "");
  EXPECT_EQ(constant("var.alias"), std::nullopt);
  EXPECT_EQ(constant("\"${path.module}/x.json\""), std::nullopt);
  EXPECT_EQ(constant("file(\"x\")"), std::nullopt);
  // A number evaluates without diagnostics but is not converted to a string here, so it is still
  // refused; null is refused likewise.
  EXPECT_EQ(constant("1"), std::nullopt);
  EXPECT_EQ(constant("null"), std::nullopt);
}

}  // namespace
}  // namespace kelvane::hcl
