#include "hcl/format.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/shared_data.hpp"

namespace kelvane::hcl {
namespace {

namespace fs = std::filesystem;
using testing::ConformanceDir;
using testing::CorpusDir;
using testing::ReadFileBytes;

// "line N: got ... want ..." for the first line where the two texts differ.
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (got[i] != want[i]) break;
    if (got[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  auto line_at = [&](const std::string& s) {
    std::size_t end = s.find('\n', start);
    return start > s.size() ? std::string() : s.substr(start, end - start);
  };
  return "line " + std::to_string(line) + ": got [" + line_at(got) + "] want [" + line_at(want) +
         "]";
}

std::vector<fs::path> FilesUnder(const fs::path& dir, std::string_view marker) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() &&
        entry.path().filename().string().find(marker) != std::string::npos) {
      out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// a.scrambled.tf -> a.tf (or a.formatted.tf with `replacement`).
fs::path Replace(const fs::path& p, std::string_view marker, std::string_view replacement) {
  std::string name = p.filename().string();
  name.replace(name.find(marker), marker.size(), replacement);
  return p.parent_path() / name;
}

TEST(FormatTest, ScrambledCorpusFilesFormatBackToTheOriginal) {
  KELVANE_REQUIRE_SHARED();
  fs::path root = ConformanceDir() / "fmt" / "corpus";
  auto inputs = FilesUnder(root, ".scrambled.");
  ASSERT_EQ(inputs.size(), 362u);
  int failures = 0;
  for (const fs::path& input : inputs) {
    fs::path original = CorpusDir() / fs::relative(Replace(input, ".scrambled", ""), root);
    std::string want = ReadFileBytes(original);
    std::string got = Format(ReadFileBytes(input));
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << fs::relative(input, root) << " " << FirstDifference(got, want);
    }
    if (Format(want) != want && ++failures <= 10) {
      ADD_FAILURE() << "formatting changed " << original;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(FormatTest, SyntaxCasesFormatToTheExpectedLayout) {
  KELVANE_REQUIRE_SHARED();
  fs::path fmt_dir = ConformanceDir() / "fmt" / "syntax";
  auto scrambled_files = FilesUnder(fmt_dir, ".scrambled.");
  ASSERT_EQ(scrambled_files.size(), 52u);
  for (const fs::path& scrambled : scrambled_files) {
    SCOPED_TRACE(scrambled.filename().string());
    std::string want = ReadFileBytes(Replace(scrambled, ".scrambled.", ".formatted."));
    std::string original = ReadFileBytes(ConformanceDir() / "syntax" /
                                         Replace(scrambled, ".scrambled", "").filename());
    std::string got = Format(ReadFileBytes(scrambled));
    EXPECT_EQ(got, want) << FirstDifference(got, want);
    EXPECT_EQ(Format(original), want) << FirstDifference(Format(original), want);
    EXPECT_EQ(Format(want), want) << "not idempotent";
  }
}

TEST(FormatTest, LayoutRules) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      // Alignment of `=` across a run, ended by a multi-line value.
      {"a=1\nlonger  =   2\nm = {\nx=1\n}\n", "a      = 1\nlonger = 2\nm = {\n  x = 1\n}\n"},
      // Negation sticks to its operand, subtraction does not.
      {"a = - 1\nb = x -1\nc = [ -1 , 2 ,]\n", "a = -1\nb = x - 1\nc = [-1, 2, ]\n"},
      // Calls, indexing, traversals and empty objects.
      {"a = f ( x [ 0 ] . b , {   } )\n", "a = f(x[0].b, {})\n"},
      // Template sequences are spaced like expressions; literal text is untouched.
      {"a = \"  ${ x + 1 } %{ if y ~}z%{ endif }\"\n", "a = \"  ${x + 1} %{if y~}z%{endif}\"\n"},
      // Trailing comments align; CRLF line ends and the spaces before the end stay.
      {"a = 1 # c\r\nbbb = 2 # d\r\n  ", "a   = 1 # c\r\nbbb = 2 # d\r\n  "},
      // Heredoc bodies keep their lines.
      {"x {\n    a = <<EOT\n  keep\nEOT\n}\n", "x {\n  a = <<EOT\n  keep\nEOT\n}\n"},
      // A byte order mark is dropped, also in a file of nothing else.
      {"\xEF\xBB\xBF"
       "a=1\n",
       "a = 1\n"},
      {"\xEF\xBB\xBF  ", "  "},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.in), c.want) << c.in;
    EXPECT_EQ(Format(c.want), c.want) << c.want;
  }
}

}  // namespace
}  // namespace kelvane::hcl
