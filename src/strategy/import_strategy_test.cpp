/*
 * Pins down the strategy document's exact bytes, its lenient decoding, its error texts and its
 * handling as a file. One sample value and its expected JSON are shared by the serialization,
 * decoding and file tests, so a change of the file form must alter both together. The file tests
 * work in temporary directories and count the entries where a leftover temporary file would
 * matter.
 */
#include "strategy/import_strategy.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "parser/testing_util.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::strategy {
namespace {

using parser::HCLBlockAddress;
using parser::testing::TempDir;

// The keys are given out of order: the map sorts by bytes, so "module.Zeta" is written first ('Z'
// is 0x5A, 'a' is 0x61), then "module.app" and "module.vpc".
ImportStrategy Sample() {
  ImportStrategy s;
  s.Version = "v1";
  s.Name = "my-strategy";
  s.Assignments = strategy::Assignments{
      {HCLBlockAddress("module.vpc"), {false}},
      {HCLBlockAddress("module.app"), {true}},
      {HCLBlockAddress("module.Zeta"), {true}},
  };
  s.RootBackend.Env = "default";
  return s;
}

constexpr std::string_view kSampleJson = R"({
  "version": "v1",
  "name": "my-strategy",
  "assignments": {
    "module.Zeta": {
      "root": true
    },
    "module.app": {
      "root": true
    },
    "module.vpc": {
      "root": false
    }
  },
  "root_backend": {
    "env": "default"
  }
})";

// A failing stat is recorded as a test failure but does not stop the test; the zeroed struct then
// yields mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// umask can only be read by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file made by another thread in between would get unmasked permissions.
mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(ImportStrategyJsonTest, FileFormIsExact) {
  EXPECT_EQ(Sample().ToJson(), kSampleJson);

  ImportStrategy empty{"v1", "s", strategy::Assignments{}, {}};
  EXPECT_EQ(empty.ToJson(),
            "{\n  \"version\": \"v1\",\n  \"name\": \"s\",\n  \"assignments\": {},\n"
            "  \"root_backend\": {\n    \"env\": \"\"\n  }\n}");

  ImportStrategy absent{"", "a<b>&\"c\"", std::nullopt, {"e\n"}};
  EXPECT_EQ(absent.ToJson(),
            "{\n  \"version\": \"\",\n  \"name\": \"a\\u003cb\\u003e\\u0026\\\"c\\\"\",\n"
            "  \"assignments\": null,\n  \"root_backend\": {\n    \"env\": \"e\\n\"\n  }\n}");
}

TEST(ImportStrategyTest, LookUps) {
  ImportStrategy s = Sample();
  EXPECT_TRUE(s.ToAssignAtRoot(HCLBlockAddress("module.app")));
  EXPECT_FALSE(s.ToAssignAtRoot(HCLBlockAddress("module.vpc")));
  EXPECT_FALSE(s.ToAssignAtRoot(HCLBlockAddress("module.other")));
  EXPECT_EQ(s.ToAssignRootBackend(), "default");
  EXPECT_EQ(s.AssignmentCount(), 3u);

  s.Assignments.reset();
  s.RootBackend.Env.clear();
  EXPECT_FALSE(s.ToAssignAtRoot(HCLBlockAddress("module.app")));
  EXPECT_EQ(s.ToAssignRootBackend(), std::nullopt);
  EXPECT_EQ(s.AssignmentCount(), 0u);
}

// One input and the strategy it must decode to. The name also becomes the test's suffix, so it has
// to be unique in the suite and use only letters, digits and underscores.
struct DecodeCase {
  std::string name;
  std::string json;
  ImportStrategy want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Decodes) {
  auto got = DecodeStrategy(GetParam().json);
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(*got, GetParam().want) << got->ToJson();
}

strategy::Assignments One(std::string key, bool root) {
  return {{HCLBlockAddress(std::move(key)), Assignment{root}}};
}

// The expected values list version, name, assignments and root backend in that order. In the
// folding case C5 BF is U+017F (long s) and E2 84 AA is U+212A (Kelvin sign), which must match
// plain "s" and "k"; the literal is split before "end" since the hex escape would otherwise
// swallow the "e" as another digit. Null acts by field: it clears assignments read earlier, but a
// later null name leaves "x" in place. A null assignment still creates its entry, with root false.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"RoundTrip", std::string(kSampleJson), Sample()},
        DecodeCase{"KeysIgnoreLetterCase",
                   R"({"VERSION":"v1","Name":"n","ASSIGNMENTS":{"module.a":{"ROOT":true}},)"
                   R"("Root_Backend":{"Env":"e"}})",
                   {"v1", "n", One("module.a", true), {"e"}}},
        DecodeCase{"FoldedLongSAndKelvin",
                   "{\"ver\xC5\xBFion\":\"v1\",\"root_bac\xE2\x84\xAA"
                   "end\":{\"env\":\"e\"}}",
                   {"v1", "", std::nullopt, {"e"}}},
        DecodeCase{"UnknownKeysIgnored",
                   R"({"version":"v1","extra":[1,{"x":[]}],"root_backend":{"other":1}})",
                   {"v1", "", std::nullopt, {}}},
        DecodeCase{"MissingAssignmentsStayAbsent", R"({"name":"n"})", {"", "n", std::nullopt, {}}},
        DecodeCase{"NullAssignmentsAreAbsent",
                   R"({"assignments":{"module.a":{}},"assignments":null})",
                   {"", "", std::nullopt, {}}},
        DecodeCase{"AssignmentObjectsAddUp",
                   R"({"assignments":{"module.a":{"root":true}},"Assignments":{"module.b":null}})",
                   {"",
                    "",
                    strategy::Assignments{{HCLBlockAddress("module.a"), {true}},
                                          {HCLBlockAddress("module.b"), {false}}},
                    {}}},
        DecodeCase{"LaterKeyWins",
                   R"({"version":"a","Version":"b","name":"x","name":null})",
                   {"b", "x", std::nullopt, {}}},
        DecodeCase{"OnlyTheFirstValueIsRead",
                   R"({"version":"v1"} {"version": trailing garbage)",
                   {"v1", "", std::nullopt, {}}},
        DecodeCase{"TopLevelNullIsEmpty", "null", {}}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeErrorsTest, FailsWithTheDecoderMessage) {
  struct Case {
    std::string json;
    std::string want;
  };
  // These inputs are valid JSON of the wrong kind, so the text names the kind found, the field and
  // the expected type; a wrong top-level value has no field to name.
  for (const Case& c : {
           Case{"[]", "json: cannot unmarshal array into value of type ImportStrategy"},
           Case{R"({"version":1})",
                "json: cannot unmarshal number into field ImportStrategy.version of type string"},
           Case{R"({"assignments":[]})",
                "json: cannot unmarshal array into field ImportStrategy.assignments of type "
                "map[string]Assignment"},
           Case{R"({"assignments":{"module.a":{"root":"yes"}}})",
                "json: cannot unmarshal string into field Assignment.root of type bool"},
           Case{R"({"root_backend":"prod"})",
                "json: cannot unmarshal string into field ImportStrategy.root_backend of type "
                "RootBackend"},
       }) {
    auto got = DecodeStrategy(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().What(), c.want);
  }
  // Malformed JSON is told in the JSON reader's words, as in platform answers.
  for (const Case& c : {
           // Input that stops early, even inside "nul", is reported as an early end; a wrong
           // character is reported with the point in the syntax where it was met.
           Case{"", "unexpected end of JSON input"},
           Case{"   ", "unexpected end of JSON input"},
           Case{R"({"version":)", "unexpected end of JSON input"},
           Case{"nul", "unexpected end of JSON input"},
           Case{"{\"version\":\"v1\",}",
                "invalid character '}' looking for beginning of object key string"},
           Case{"{version:1}", "invalid character 'v' looking for beginning of object key string"},
           Case{R"({"name":"a" "b"})", "invalid character '\"' after object key:value pair"},
       }) {
    auto got = DecodeStrategy(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().What(), c.want);
  }
  // Hostile nesting is refused, not followed down the stack: on the stack the program decodes
  // on, which the test's own may not match (the sanitizers' frames are larger).
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets are balanced, 100000 each way, so the text is well formed and only its depth can
  // make it fail.
  auto got = base::RunOnLargeStack([&deep] { return DecodeStrategy(deep); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "exceeded max depth");
}

TEST(StrategyFileTest, WritesExactBytesWithModesAndReadsThemBack) {
  TempDir dir;
  std::string path = dir.Path("a/b/.varnex/import-strategy.json");
  ASSERT_TRUE(Sample().WriteToFile(path));

  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), kSampleJson);
  // The process umask is taken out of the expected mode: with 022, 0644 stays 0644; with 077 it
  // becomes 0600.
  EXPECT_EQ(ModeOf(path), 0644 & ~CurrentUmask());
  EXPECT_EQ(ModeOf(dir.Path("a/b/.varnex")), 0755 & ~CurrentUmask());
  EXPECT_EQ(ModeOf(dir.Path("a")), 0755 & ~CurrentUmask());

  auto read = NewStrategyFromFile(Context(), path);
  ASSERT_TRUE(read) << read.error().What();
  EXPECT_EQ(*read, Sample());
}

TEST(StrategyFileTest, OnlyTheFirstValueOfAFileIsDecodedHoweverLargeEither) {
  TempDir dir;
  const std::string long_name(200 * 1024, 'n');  // beyond the first pieces read
  for (const std::string& first :
       {std::string(R"({"version":"v1"})"), R"({"version":"v1","name":")" + long_name + "\"}"}) {
    // The 3 MiB of open braces after the value would be a syntax error if decoded, so success
    // shows that decoding stopped at the first value. The long name passes the 64 KiB at which the
    // reader first looks for a whole value, so it must go on reading.
    auto read = NewStrategyFromFile(
        Context(), dir.Write("s.json", first + " " + std::string(3 << 20, '{') + " trailing"));
    ASSERT_TRUE(read) << read.error().What();
    EXPECT_EQ(read->Version, "v1");
    // The short document is 16 bytes long and has no name, so a length over 100 picks out the long
    // one.
    EXPECT_EQ(read->Name.size(), first.size() > 100 ? long_name.size() : 0u);
  }
  // The string is never closed, so the file ends before its first value does.
  auto cut = NewStrategyFromFile(Context(), dir.Write("cut.json", R"({"name":")" + long_name));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().What(), "failed to decode strategy file: unexpected end of JSON input");
}

TEST(StrategyFileTest, ReplacesAnOlderFileWholeAndLeavesNothingElse) {
  TempDir dir;
  // Longer than the new text, so an overwrite that did not shorten the file would leave trailing
  // x's behind.
  std::string path = dir.Write("s.json", std::string(4096, 'x'));
  ImportStrategy s = Sample();
  ASSERT_TRUE(s.WriteToFile(path));
  std::string first = kelvane::testing::ReadFileBytes(path);
  ASSERT_TRUE(s.WriteToFile(path));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(path), first);
  EXPECT_EQ(first, kSampleJson);
  // One entry means that no temporary file is left beside the target after both writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(StrategyFileTest, WritingThroughASymlinkUpdatesItsTarget) {
  TempDir dir;
  std::string target = dir.Write("real/strategy.json", "{}");
  dir.Symlink(target, "link.json");
  ASSERT_TRUE(Sample().WriteToFile(dir.Path("link.json")));
  // The link must survive: a replacement made at the link's own path would turn it into a regular
  // file and leave the target at {}.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.json")));
  EXPECT_EQ(kelvane::testing::ReadFileBytes(target), kSampleJson);
}

TEST(StrategyFileTest, WriteFailures) {
  TempDir dir;
  dir.Write("file", "keep");
  // A regular file stands where a directory is needed, so creating "file/sub" stops at "file", and
  // the mkdir part of the error names that ancestor.
  std::string under_file = dir.Path("file/sub/s.json");
  auto blocked = Sample().WriteToFile(under_file);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().What(), "failed to create import strategy directory for " + under_file +
                                        ": mkdir " + dir.Path("file") + ": not a directory");

  std::string is_dir = dir.MakeDir("taken");
  dir.Write("taken/inside", "keep");
  auto over_dir = Sample().WriteToFile(is_dir);
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(
      over_dir.error().What().starts_with("failed to write import strategy file " + is_dir + ": "))
      << over_dir.error().What();
  EXPECT_EQ(kelvane::testing::ReadFileBytes(dir.Path("taken/inside")), "keep");
  // Just "file" and "taken" remain, so the failed writes left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(StrategyFileTest, ReadFailures) {
  TempDir dir;
  std::string missing = dir.Path("missing.json");
  auto absent = NewStrategyFromFile(Context(), missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().What(),
            "failed to stat strategy file: stat " + missing + ": no such file or directory");

  auto directory = NewStrategyFromFile(Context(), dir.MakeDir("d"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().What(), "strategy file path is a directory");

  auto wrong = NewStrategyFromFile(Context(), dir.Write("bad.json", R"({"name": true})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().What(),
            "failed to decode strategy file: json: cannot unmarshal bool into field "
            "ImportStrategy.name of type string");

  auto empty = NewStrategyFromFile(Context(), dir.Write("empty.json", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "failed to decode strategy file: unexpected end of JSON input");

  // Root ignores permission bits, so the denied open can only be tested as another user. Mode 0
  // does not hinder stat, which needs just search permission on the directory; the failure
  // therefore comes from the open.
  if (::geteuid() != 0) {
    std::string locked = dir.Write("locked.json", "{}");
    ::chmod(locked.c_str(), 0);
    auto denied = NewStrategyFromFile(Context(), locked);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().What(),
              "failed to open strategy file: open " + locked + ": permission denied");
  }
}

TEST(StrategyFileTest, RefusesDevicesAndFIFOsWithoutReading) {
  // A device that never ends is not read at all; neither is a FIFO waited on.
  auto zero = NewStrategyFromFile(Context(), "/dev/zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().What(),
            "failed to open strategy file: read /dev/zero: not a regular file");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would hang the test.
  TempDir dir;
  const std::string fifo = dir.Path("strategy.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto pipe = NewStrategyFromFile(Context(), fifo);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().What(),
            "failed to open strategy file: read " + fifo + ": not a regular file");
}

TEST(AggregateFindingsTest, ListsEveryFinding) {
  Error one = AggregateFindings({MakeError("first")});
  EXPECT_EQ(one.What(), "1 error occurred:\n\t* first\n\n");

  Error two = AggregateFindings({MakeError("first"), MakeError("second")});
  EXPECT_EQ(two.What(), "2 errors occurred:\n\t* first\n\t* second\n\n");
  // The payload keeps the separate errors in the order given, beside the joined text.
  const auto* payload = two.As<ValidationFindings>();
  ASSERT_NE(payload, nullptr);
  ASSERT_EQ(payload->findings.size(), 2u);
  EXPECT_EQ(payload->findings[1].What(), "second");
}

TEST(ResolveImportStrategyFilePathTest, ExplicitThenDefault) {
  TempDir dir;
  EXPECT_EQ(ResolveImportStrategyFilePath(" my.json ", dir.Path()), " my.json ");
  // A blank path falls back to the default, which does not exist yet; the empty result is a
  // success, not an error.
  EXPECT_EQ(ResolveImportStrategyFilePath(" \t", dir.Path()), "");
  EXPECT_EQ(DefaultImportStrategyFile("."), ".varnex/import-strategy.json");

  std::string default_path = DefaultImportStrategyFile(dir.Path());
  EXPECT_EQ(default_path, dir.Path(".varnex/import-strategy.json"));
  dir.Write(".varnex/import-strategy.json", "{}");
  EXPECT_EQ(ResolveImportStrategyFilePath("", dir.Path()), default_path);

  // A directory in place of the default file must be an error, not be taken as missing.
  TempDir other;
  other.MakeDir(".varnex/import-strategy.json");
  auto is_dir = ResolveImportStrategyFilePath("", other.Path());
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().What(), "default import strategy path is a directory: " +
                                       other.Path(".varnex/import-strategy.json"));
}

}  // namespace
}  // namespace kelvane::strategy
