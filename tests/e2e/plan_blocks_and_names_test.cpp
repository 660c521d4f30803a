// What the import must never get wrong silently: blocks that change the next plan (import and
// removed blocks, which no step carries over) stop it before anything is written, and a name
// written in decomposed Unicode is spelled one way everywhere in the output.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/output_soundness.hpp"
#include "tests/e2e/platform_fixture.hpp"
#include "tests/e2e/tree_snapshot.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

constexpr char kMainTf[] = R"(resource "aws_s3_bucket" "logs" {
  bucket = "logs"
}

check "logs_reachable" {
  assert {
    condition     = aws_s3_bucket.logs.bucket != ""
    error_message = "no bucket"
  }
}
)";

// A removed block that keeps the object (destroy = false) and an import block, in two files.
constexpr char kRemovedTf[] = R"(# the old bucket is forgotten, not destroyed
removed {
  from = aws_s3_bucket.old

  lifecycle {
    destroy = false
  }
}
)";
constexpr char kImportTf[] = R"(import {
  to = aws_s3_bucket.logs
  id = "logs"
}
)";

constexpr char kRefusal[] =
    "Error: cannot import a configuration that holds import or removed blocks (import block at "
    "adopt.tf:1, removed block at forget.tf:2): apply them with Terraform and remove them from "
    "the configuration first";

class PlanChangingBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    base_ = dir_.Path();
    WriteFile(base_ / "src" / "main.tf", kMainTf);
    WriteFile(base_ / "src" / "forget.tf", kRemovedTf);
    WriteFile(base_ / "src" / "adopt.tf", kImportTf);
  }

  RunResult LocalImport(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"import", "tessary",        "--input-tf-source-dir",
                                     "src",    "--local-import", "--local-import-dir",
                                     "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKelvane(args, {.cwd = base_.string()});
  }

  TempDir dir_;
  fs::path base_;
};

// The import, local (both versions, muted or not, over a previous output) and on the platform,
// fails naming each block by file and line; the source, the output and everything beside them
// stay as they were (no strategy file generated, no staging directory, no lock), and the
// platform receives no request.
TEST_F(PlanChangingBlocksTest, RefuseTheImportBeforeAnythingIsWritten) {
  const PlatformFixture platform("tok", "proj");

  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::function<RunResult()> run;
  };
  const std::vector<Case> cases = {
      {"local v4", [] {}, [&] { return LocalImport(); }},
      {"local v3", [] {},
       [&] {
         return LocalImport({"--import-strategy", "v3"});
       }},
      {"local, muted", [] {}, [&] { return LocalImport({"--mute"}); }},
      {"local, over a previous output",
       [&] {
         // The output of the same configuration before the two blocks were added.
         WriteFile(base_ / "before" / "main.tf", kMainTf);
         const RunResult previous =
             RunKelvane({"import", "tessary", "--input-tf-source-dir", "before", "--local-import",
                         "--local-import-dir", "out"},
                        {.cwd = base_.string()});
         ASSERT_EQ(previous.exit_code, 0) << previous.err;
         ASSERT_TRUE(fs::exists(base_ / "out" / "main.tf"));
       },
       [&] { return LocalImport(); }},
      {"platform", [] {},
       [&] {
         return RunKelvane(
             {"import", "tessary", "--input-tf-source-dir", "src", "--tessary-name", "shop"},
             platform.Options(base_));
       }},
  };
  for (const Case& c : cases) {
    c.prepare();
    const auto before = Snapshot(base_);
    const RunResult run = c.run();
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(kRefusal), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(Snapshot(base_), before) << c.name;
    EXPECT_TRUE(platform.fake->Journal().empty()) << c.name;
  }
}

// The commands that only read and report keep working on such a configuration: the inspection
// counts the blocks as unclassified and lists them, and strategies concern module calls only.
TEST_F(PlanChangingBlocksTest, InspectionAndStrategyCommandsStillWork) {
  const RunOptions in_base{.cwd = base_.string()};
  const RunResult inspect =
      RunKelvane({"import", "inspect", "--input-tf-source-dir", "src", "-v"}, in_base);
  EXPECT_EQ(inspect.exit_code, 0) << inspect.err;
  EXPECT_NE(inspect.out.find("- unclassified: 3\n"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("  - import:\n    - import\n"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("  - removed:\n    - removed\n"), std::string::npos) << inspect.out;

  const RunResult generate =
      RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", "src"}, in_base);
  EXPECT_EQ(generate.exit_code, 0) << generate.err;
  const RunResult validate =
      RunKelvane({"import", "strategy", "validate", "--input-tf-source-dir", "src"}, in_base);
  EXPECT_EQ(validate.exit_code, 0) << validate.err;
  EXPECT_NE(validate.out.find("Import strategy is valid"), std::string::npos) << validate.out;
}

// Once the two blocks are applied and gone, the import succeeds; a block it still leaves out
// (here a check block) gets a warning line of its own with its file and line.
TEST_F(PlanChangingBlocksTest, OtherBlocksLeftOutAreNamedOneByOne) {
  fs::remove(base_ / "src" / "forget.tf");
  fs::remove(base_ / "src" / "adopt.tf");
  WriteFile(base_ / "src" / "z.tf", "check \"second\" {}\n");
  const RunResult run = LocalImport();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The log records, each its first line and the attribute lines below it.
  std::vector<std::string> warnings;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" ")) {
      warnings.push_back(line);
    } else if (!warnings.empty()) {
      warnings.back() += "\n" + line;
    }
  }
  std::erase_if(warnings, [](const std::string& record) {
    return !record.contains("WARN  Block not carried over by the import\n");
  });
  ASSERT_EQ(warnings.size(), 2u) << run.err;
  EXPECT_NE(warnings[0].find("check.logs_reachable"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("location: main.tf:5\n"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("check.second"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[1].find("location: z.tf:1\n"), std::string::npos) << warnings[1];
}

// A resource and a module call kept at the root named in decomposed Unicode ("e" and a combining
// acute accent). The writer spells a module call's label and source in NFC, so every other
// name derived from the same block must be spelled so too: the module directory, the
// depends_on of another call, the references in the root files and the moved target.
TEST(DecomposedNamesTest, OneSpellingThroughoutTheOutput) {
  const std::string cafe_nfd = "cafe\u0301";
  const std::string cafe_nfc = "caf\u00e9";
  const std::string lib_nfd = "libe\u0301";
  const std::string lib_nfc = "lib\u00e9";
  // ShortHash("src"): the suffix of every module directory imported from a directory named src.
  const std::string suffix = ".Xh0qcY";

  TempDir dir;
  const fs::path base = dir.Path();
  const fs::path src = base / "src";
  WriteFile(src / "main.tf", "resource \"aws_s3_bucket\" \"" + cafe_nfd +
                                 "\" {\n  bucket = \"a\"\n}\n\n"
                                 "resource \"aws_s3_bucket\" \"other\" {\n"
                                 "  bucket     = aws_s3_bucket." +
                                 cafe_nfd + ".id\n  depends_on = [aws_s3_bucket." + cafe_nfd +
                                 "]\n}\n\n"
                                 "module \"" +
                                 lib_nfd +
                                 "\" {\n  source = \"./lib\"\n}\n\n"
                                 "output \"arn\" {\n  value = aws_s3_bucket." +
                                 cafe_nfd + ".arn\n}\n\noutput \"lib\" {\n  value = module." +
                                 lib_nfd + ".name\n}\n");
  WriteFile(src / "lib" / "main.tf", "output \"name\" {\n  value = \"lib\"\n}\n");

  for (const std::string version : {"v3", "v4"}) {
    SCOPED_TRACE(version);
    const fs::path out = base / ("out-" + version);
    fs::remove_all(src / ".varnex");
    const RunResult run =
        RunKelvane({"import", "tessary", "--input-tf-source-dir", "src", "--local-import",
                    "--local-import-dir", out.string(), "--import-strategy", version},
                   {.cwd = base.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::set<std::string> module_dirs;
    for (const auto& entry : fs::directory_iterator(out / "modules")) {
      module_dirs.insert(entry.path().filename().string());
    }
    EXPECT_EQ(module_dirs,
              (std::set<std::string>{"resource.aws_s3_bucket." + cafe_nfc + suffix,
                                     "resource.aws_s3_bucket.other" + suffix, "lib" + suffix}));
    const std::string main_tf = ReadFileBytes(out / "main.tf");
    const std::string cafe_call = "resource_aws_s3_bucket_" + cafe_nfc;
    EXPECT_NE(main_tf.find("module \"" + cafe_call + "\" {\n  source = \"./modules/resource." +
                           "aws_s3_bucket." + cafe_nfc + suffix + "\"\n"),
              std::string::npos)
        << main_tf;
    EXPECT_NE(main_tf.find("= [module." + cafe_call + ", ]\n"), std::string::npos) << main_tf;
    EXPECT_NE(
        main_tf.find("module \"" + lib_nfc + "\" {\n  source = \"./modules/lib" + suffix + "\"\n"),
        std::string::npos)
        << main_tf;
    const std::string moved = ReadFileBytes(out / "moved-blocks.tf");
    EXPECT_NE(moved.find("from = aws_s3_bucket." + cafe_nfd + "\n  to   = module." + cafe_call +
                         ".aws_s3_bucket." + cafe_nfd + "\n"),
              std::string::npos)
        << moved;
    // The module call kept at the root is written with its label in NFC: its state follows.
    EXPECT_NE(moved.find("from = module." + lib_nfd + "\n  to   = module." + lib_nfc + "\n"),
              std::string::npos)
        << moved;
    for (const char* file : {"main.tf", "outputs.tf", "moved-blocks.tf"}) {
      const std::string text = ReadFileBytes(out / file);
      EXPECT_EQ(text.find("module.resource_aws_s3_bucket_" + cafe_nfd), std::string::npos)
          << file << ": " << text;
    }
    for (const std::string& finding : CheckImportedOutput(src, out)) ADD_FAILURE() << finding;
  }
}

}  // namespace
}  // namespace kelvane::testing
