// Never a directory the user did not name: a positional argument to a command that works on a
// source directory, and --local-import-dir without --local-import, are refused before anything
// is read, written or sent, with status 1 and a message that names what was given and what to
// use. Each case asserts the exit status, the message and the whole tree before and after, and
// that the platform received nothing.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/platform_fixture.hpp"
#include "tests/e2e/tree_snapshot.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "tok-refused-arguments";
constexpr const char* kProject = "proj-refused";

// Two configurations side by side: `a`, the working directory, without a strategy file (so that
// a run on it would write one), and `b`, which a positional argument names; and a Tessary named
// after each holding an earlier import, which a run on the wrong directory would empty.
class RefusedArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b"}) {
      fs::create_directories(work_ / name / "env");
      std::ofstream(work_ / name / "main.tf")
          << "resource \"aws_s3_bucket\" \"" << name << "\" {\n  bucket = \"" << name << "\"\n}\n";
      std::ofstream(work_ / name / "env" / "dev.tfvars") << "region = \"eu-west-1\"\n";
      // An earlier import into the Tessary named after the directory.
      fs::create_directories(seed_ / name);
      fs::copy(work_ / name, seed_ / name, fs::copy_options::recursive);
      const RunResult seeded = RunKelvane({"import", "tessary"}, platform_.Options(seed_ / name));
      ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
    }
    tessarys_ = platform_.fake->State().ToJson();
    platform_.fake->ClearJournal();
  }

  struct Case {
    std::vector<std::string> args;  // run in `a`
    std::string message;            // the whole error line, without "Error: "
    bool usage;                     // the command's usage follows the error line
    // Refused with the parser's checks, before the root pre-run: the entry point's log line of
    // the error then goes to the standard output, as for an unknown option.
    bool before_pre_run;
  };

  // Runs each case in `a` and checks that it was refused before anything happened.
  void ExpectRefused(const std::vector<Case>& cases) {
    const auto before = Snapshot(work_);
    for (const Case& c : cases) {
      std::string name;
      for (const auto& arg : c.args) name += " " + arg;
      SCOPED_TRACE(name);
      const RunResult run = RunKelvane(c.args, platform_.Options(work_ / "a"));
      EXPECT_EQ(run.exit_code, 1) << run.err;
      if (c.before_pre_run) {
        // One log record, of the error: nothing else was printed.
        EXPECT_NE(run.out.find(" ERROR unexpected argument"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(" ERROR ", run.out.find(" ERROR ") + 1), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find(" INFO "), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out, "");
      }
      const std::string line = "Error: " + c.message + "\n";
      const size_t at = run.err.find(line);
      ASSERT_NE(at, std::string::npos) << "expected: " << line << run.err;
      const bool usage_follows = run.err.compare(at + line.size(), 7, "Usage:\n") == 0;
      EXPECT_EQ(usage_follows, c.usage) << run.err;
      // Before the pre-run the command's run never started; after it, it stopped before it
      // read anything.
      if (c.before_pre_run) {
        EXPECT_EQ(run.err.find("command options"), std::string::npos) << run.err;
      }
      for (const char* reading : {"Importing TF files", "Successfully validated source directory",
                                  "Using Varnex importer"}) {
        EXPECT_EQ(run.err.find(reading), std::string::npos) << run.err;
      }
      EXPECT_EQ(Snapshot(work_), before);
      EXPECT_TRUE(platform_.fake->Journal().empty());
      EXPECT_EQ(platform_.fake->State().ToJson(), tessarys_);
    }
  }

  TempDir dir_;
  TempDir seed_dir_;
  fs::path work_{dir_.Path()};
  fs::path seed_{seed_dir_.Path()};
  PlatformFixture platform_{kToken, kProject};
  nlohmann::json tessarys_;
};

std::string SourceDirRefusal(const std::string& args, const std::string& command) {
  return "unexpected argument" + args + ": \"kelvane " + command +
         "\" takes no positional arguments; name the source directory with "
         "--input-tf-source-dir";
}

TEST_F(RefusedArgumentsTest, APositionalArgumentIsRefusedBeforeAnythingIsRead) {
  const std::string current_dir =
      "unexpected argument \"../b\": \"kelvane import environments\" takes no positional "
      "arguments; it reads the configuration in the current directory: run it there, and name "
      "the environment files with --environment-files";
  ExpectRefused({
      {{"import", "inspect", "../b"}, SourceDirRefusal(" \"../b\"", "import inspect"), true, true},
      {{"import", "inspect", "-v", "--", "../b"},
       SourceDirRefusal(" \"../b\"", "import inspect"),
       true,
       true},
      {{"import", "tessary", "../b"}, SourceDirRefusal(" \"../b\"", "import tessary"), false, true},
      {{"import", "tessary", "--tessary-name", "b", "../b", "../c"},
       SourceDirRefusal("s \"../b\", \"../c\"", "import tessary"),
       false,
       true},
      {{"import", "tessary", "--local-import", "--local-import-dir", "../out", "../b"},
       SourceDirRefusal(" \"../b\"", "import tessary"),
       false,
       true},
      {{"import", "strategy", "generate", "../b"},
       SourceDirRefusal(" \"../b\"", "import strategy generate"),
       true,
       true},
      {{"import", "strategy", "validate", "../b"},
       SourceDirRefusal(" \"../b\"", "import strategy validate"),
       false,
       true},
      {{"import", "environments", "--tessary-name", "b", "--environment-files", "env/dev.tfvars",
        "../b"},
       current_dir,
       true,
       true},
      // Refused before the check of the required options.
      {{"import", "environments", "../b"}, current_dir, true, true},
  });
}

TEST_F(RefusedArgumentsTest, ALocalImportDirectoryWithoutLocalImportIsRefused) {
  const std::string refusal =
      " is given without --local-import: add --local-import to import into that directory, or "
      "leave out --local-import-dir to import into the platform";
  ExpectRefused({
      {{"import", "tessary", "--local-import-dir", "../out"},
       "--local-import-dir \"../out\"" + refusal,
       false,
       false},
      {{"import", "tessary", "--local-import-dir=../out", "--local-import=false"},
       "--local-import-dir \"../out\"" + refusal,
       false,
       false},
      {{"import", "tessary", "--tessary-name", "b", "--local-import-dir", ""},
       "--local-import-dir \"\"" + refusal,
       false,
       false},
  });

  // With --local-import the same run writes the directory, and sends nothing.
  const RunResult local =
      RunKelvane({"import", "tessary", "--local-import", "--local-import-dir", "../out"},
                 platform_.Options(work_ / "a"));
  EXPECT_EQ(local.exit_code, 0) << local.err;
  EXPECT_TRUE(fs::exists(work_ / "out" / "main.tf"));
  EXPECT_TRUE(platform_.fake->Journal().empty());
}

}  // namespace
}  // namespace kelvane::testing
