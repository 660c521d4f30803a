/*
 * Checks the conversion from HCL text to JSON from end to end, through the real parser and the
 * JSON writer. A table pairs each source with the exact text expected, and a helper turns failures
 * into text as well, so that results and error messages are compared in the same way. A change in
 * how the writer escapes or formats values therefore shows up here too.
 */
#include "hcl/to_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "hcl/parser.hpp"

namespace kelvane::hcl {
namespace {

// The compact JSON text of the converted file, or "error: " and the failure's text.
std::string Convert(std::string src) {
  // `parsed` stays in scope until the function returns, because the converter reads source text
  // through the file it holds.
  ParseResult parsed = ParseConfig(std::move(src), "test.hcl");
  // A source that does not parse is a mistake in the table; the diagnostics are printed to show
  // where.
  EXPECT_FALSE(parsed.diagnostics.HasErrors()) << parsed.diagnostics.String();
  auto converted = ConvertHCLToJSON(*parsed.file);
  // The prefix keeps a failed conversion apart from a converted value, as no JSON text starts with
  // "error: ".
  if (!converted) return "error: " + converted.error().What();
  auto text = base::WriteJson(*converted);
  return text ? *text : "error writing: " + text.error().What();
}

// `name` only labels a failed comparison, and `want` is the complete output of Convert, compared
// byte for byte.
struct Case {
  const char* name;
  const char* src;
  const char* want;
};

TEST(ConvertHCLToJSONTest, ValueForm) {
  const Case cases[] = {
      {"literals", "a = 1\nb = \"x\"\nc = true\nd = null\ne = -2\nf = !false\n",
       R"({"a":1,"b":"x","c":true,"d":null,"e":-2,"f":true})"},
      {"numbers in plain decimal notation",
       "a = 1e3\nb = 0.50\nc = 12345678901234567890123.25\nd = 1e-7\n",
       R"({"a":1000,"b":0.5,"c":12345678901234567890123.25,"d":0.0000001})"},
      {"escaped template sequences", "a = \"$${x}\"\nb = \"%%{y} and $ and %\"\n",
       R"({"a":"$${x}","b":"%%{y} and $ and %"})"},
      {"single interpolations take the inner value",
       "a = \"${var.region}\"\nb = \"prefix-${var.name}\"\nc = \"${1}\"\nd = \"${true}\"\n",
       R"({"a":"${var.region}","b":"prefix-${var.name}","c":1,"d":true})"},
      {"source forms",
       "a = var.region\nb = merge(local.a, local.b)\nc = 1 + 2\nd = a ? b : c\ne = -x\n"
       "f = (1)\ng = [for x in y : x]\nh = z[*].id\n",
       R"({"a":"${var.region}","b":"${merge(local.a, local.b)}","c":"${1 + 2}",)"
       R"("d":"${a ? b : c}","e":"${-x}","f":"${(1)}","g":"${[for x in y : x]}",)"
       R"("h":"${z[*].id}"})"},
      {"if directives",
       "a = \"%{if x}yes%{else}no%{endif}\"\nb = \"%{if x}yes%{endif}\"\n"
       "c = \"%{if x}yes%{else}%{endif}\"\nd = \"%{ if x == 1 }${y}%{ endif }\"\n",
       R"({"a":"%{if x}yes%{else}no%{endif}","b":"%{if x}yes%{endif}",)"
       R"("c":"%{if x}yes%{endif}","d":"%{if x == 1}${y}%{endif}"})"},
      {"for directives",
       "a = \"%{for k, v in var.m}${k}%{endfor}\"\nb = \"%{for v in [1, 2]}<${v}>%{endfor}\"\n",
       R"({"a":"%{for k, v in var.m}${k}%{endfor}",)"
       R"("b":"%{for v in [1, 2]}\u003c${v}\u003e%{endfor}"})"},
      {"conditional inside a longer template",
       "a = \"x-${a ? \"p\" : \"q\"}\"\nb = \"${a ? \"p\" : \"q\"}\"\n"
       "c = \"x-${a ? \"p\" : \"\"}\"\n",
       R"({"a":"x-%{if a}p%{else}q%{endif}","b":"${a ? \"p\" : \"q\"}",)"
       R"("c":"x-%{if a}p%{endif}"})"},
      {"literals inside templates", "a = \"n=${null} b=${true} x=${1.50}\"\n",
       R"({"a":"n=null b=true x=1.5"})"},
      {"heredoc", "h = <<EOT\nhello ${x}\n$${y}\nEOT\n", R"({"h":"hello ${x}\n$${y}\n"})"},
      {"tuples", "a = [1, \"a\", var.x]\nb = []\n", R"({"a":[1,"a","${var.x}"],"b":[]})"},
      {"objects and their keys",
       "a = { name = \"n\", (var.k) = 1, \"quoted key\" = 2, a.b = 3, \"${p}-s\" = 4 }\n"
       "b = { k = 1, k = 2 }\nc = {}\n",
       R"({"a":{"${(var.k)}":1,"${p}-s":4,"a.b":3,"name":"n","quoted key":2},"b":{"k":2},)"
       R"("c":{}})"},
      {"blocks",
       "tag { v = 1 }\ntag { v = 2 }\nresource \"t\" \"n\" { a = 1 }\n"
       "resource \"t\" \"m\" {}\n",
       R"({"resource":{"t":{"m":[{}],"n":[{"a":1}]}},"tag":[{"v":1},{"v":2}]})"},
      {"nested blocks", "outer {\n  inner \"x\" {\n    deep { a = 1 }\n  }\n}\n",
       R"({"outer":[{"inner":{"x":[{"deep":[{"a":1}]}]}}]})"},
      {"attribute wins over block", "x { a = 1 }\nx = 2\n", R"({"x":2})"},
      {"labelled then unlabelled", "tag \"a\" {}\ntag {}\n",
       "error: convert body: convert block: invalid HCL detected for \"tag\" block, cannot have "
       "blocks with and without labels"},
      {"unlabelled then labelled", "tag {}\ntag \"a\" \"b\" {}\n",
       "error: convert body: convert block: Unable to convert Block to JSON: tag.a.b"},
      {"failure inside a nested block", "outer {\n  inner \"a\" {}\n  inner {}\n}\n",
       "error: convert body: convert block: convert body: convert block: invalid HCL detected for "
       "\"inner\" block, cannot have blocks with and without labels"},
      {"unsuitable unary operand", "e = -true\n",
       "error: convert body: convert expression: test.hcl:1,6-10: Invalid operand; Unsuitable "
       "value for unary operand: number required."},
      {"unsuitable unary operand in a block", "b {\n  n = !1\n}\n",
       "error: convert body: convert block: convert body: convert expression: test.hcl:2,8-9: "
       "Invalid operand; Unsuitable value for unary operand: bool required."},
      {"empty file", "", "{}"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every case that differs, each under its
  // name.
  for (const Case& c : cases) EXPECT_EQ(Convert(c.src), c.want) << c.name;
}

}  // namespace
}  // namespace kelvane::hcl
