// Inputs that once crashed the lexer or parser under the fuzzer (fuzz/hcl_parse_fuzz.cpp). Each
// must lex to tokens that cover it exactly and parse to a tree or errors.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "hcl/lexer.hpp"
#include "hcl/parser.hpp"
#include "tools/hcl/dump.hpp"

namespace kelvane::hcl {
namespace {

TEST(FuzzRegressionTest, FormerCrashesParse) {
  const std::vector<std::string> inputs = {
      // `$` or `%` as the last byte of a heredoc looked one byte past the end.
      "a = <<EOT\n$",
      "a = <<-EOT\n  x%",
      // Deep nesting inside a conditional overflowed the stack.
      "simple = a ? " + std::string(2000, '('),
  };
  for (const std::string& src : inputs) {
    const LexResult lexed = LexConfig(src, FileName("f.hcl"));
    ASSERT_FALSE(lexed.tokens.empty());
    EXPECT_EQ(lexed.tokens.back().range.end.byte, static_cast<int>(src.size())) << src;
    // On a stack of the size the program parses on, which the test's own may not have.
    const std::string dump =
        base::RunOnLargeStack([&src] { return DumpParseJson(ParseConfig(src, "f.hcl")); });
    EXPECT_FALSE(dump.empty());
  }
}

// A body with many attributes looks names up in a map, which once held views of names that
// moved when the list of attributes grew.
TEST(FuzzRegressionTest, RedefinitionFoundInALongBody) {
  std::string src;
  for (int i = 0; i < 100; ++i) src += "a" + std::to_string(i) + " = 1\n";
  src += "a7 = 2\n";
  const ParseResult parsed = ParseConfig(src, "f.hcl");
  ASSERT_EQ(parsed.diagnostics.size(), 1u);
  EXPECT_EQ(parsed.diagnostics[0].detail,
            "The argument \"a7\" was already set at f.hcl:8,1-3. Each argument may be set only "
            "once.");
  EXPECT_EQ(parsed.file->body->attributes().size(), 100u);
}

}  // namespace
}  // namespace kelvane::hcl
