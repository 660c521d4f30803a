// Walks the golden syntax-tree dumps of the shared conformance data and checks that parsing each
// input gives exactly the same dump (or, for invalid inputs, exactly the same errors).

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hcl/dump.hpp"
#include "hcl/parser.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::hcl {
namespace {

namespace fs = std::filesystem;
using testing::ConformanceDir;
using testing::CorpusDir;
using testing::ReadFileBytes;

struct GoldenCase {
  fs::path input;
  fs::path expected;
};

// Every X.json below ast/<sub>, paired with its input: the same path without ".json" under
// `input_root`.
std::vector<GoldenCase> CasesUnder(const std::string& sub, const fs::path& input_root,
                                   bool recursive) {
  std::vector<GoldenCase> cases;
  const fs::path root = ConformanceDir() / "ast" / sub;
  auto add = [&](const fs::directory_entry& entry) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") return;
    fs::path rel = fs::relative(entry.path(), root);
    rel.replace_extension();  // drop ".json"
    cases.push_back({input_root / rel, entry.path()});
  };
  if (recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(root)) add(entry);
  }
  std::sort(cases.begin(), cases.end(),
            [](const GoldenCase& a, const GoldenCase& b) { return a.input < b.input; });
  return cases;
}

ParseResult ParseInput(const fs::path& input) {
  return ParseConfig(ReadFileBytes(input), input.filename().string());
}

// Parses every case and reports each one whose dump differs; returns the number checked.
std::size_t ExpectDumpsMatch(const std::vector<GoldenCase>& cases, bool expect_errors) {
  for (const GoldenCase& c : cases) {
    const ParseResult result = ParseInput(c.input);
    EXPECT_EQ(result.diagnostics.HasErrors(), expect_errors) << c.input;
    const std::string got = DumpParseJson(result);
    const std::string want = ReadFileBytes(c.expected);
    EXPECT_TRUE(got == want) << "dump differs for " << c.input << "\n got: " << got
                             << "want: " << want;
  }
  return cases.size();
}

TEST(ConformanceTest, CorpusTreesMatch) {
  KELVANE_REQUIRE_SHARED();
  EXPECT_EQ(ExpectDumpsMatch(CasesUnder("corpus", CorpusDir(), true), false), 362u);
}

TEST(ConformanceTest, HandMadeTreesMatch) {
  KELVANE_REQUIRE_SHARED();
  const fs::path syntax = ConformanceDir() / "syntax";
  EXPECT_EQ(ExpectDumpsMatch(CasesUnder("syntax", syntax, false), false), 52u);
}

TEST(ConformanceTest, InvalidInputsGiveTheReferenceErrors) {
  KELVANE_REQUIRE_SHARED();
  const fs::path invalid = ConformanceDir() / "syntax" / "invalid";
  EXPECT_EQ(ExpectDumpsMatch(CasesUnder("syntax/invalid", invalid, false), true), 30u);
}

}  // namespace
}  // namespace kelvane::hcl
