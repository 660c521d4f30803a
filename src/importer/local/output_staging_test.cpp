#include "importer/local/output_staging.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/testing_util.hpp"
#include "importer/local/output_files.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::local {
namespace {
namespace fs = std::filesystem;

// Every entry below `dir`: relative path to the file's text, or "<dir>".
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    out[rel] = entry.is_directory() ? "<dir>" : base::testing::ReadPath(entry.path());
  }
  return out;
}

class OutputStagingTest : public base::testing::TempDirTest {
 protected:
  void SetUp() override { lib::SendJSONTo(&log_); }
  void TearDown() override { lib::SendJSONTo(nullptr); }

  // A directory holding main.tf with `text`, with the output marker when `marked`.
  void MakeOutput(const fs::path& dir, const std::string& text, bool marked) const {
    fs::create_directories(dir / "modules");
    std::ofstream(dir / "main.tf") << text;
    if (marked) std::ofstream(dir / kOutputMarkerName) << OutputMarkerText({"main.tf", "modules/"});
  }

  std::ostringstream log_;
  fs::path out_ = dir_ / "out";
  fs::path previous_ = dir_ / ".out.kelvane-previous-0a1b2c";
  fs::path staged_ = dir_ / ".out.kelvane-staging-3d4e5f";
};

// A run stopped between moving the previous output aside and moving its new output in (on a
// file system without an atomic exchange) leaves the output directory missing; the next run
// puts the previous output back, or keeps the new one when it is whole, and says which. With
// the output directory in place, a previous output left aside is what a run stopped while
// removing it left. A directory of such a name is removed only when it is empty or marked as an
// output (finished or unfinished); any other stays, with a warning.
TEST_F(OutputStagingTest, TheNextRunFinishesAnInterruptedSwap) {
  const auto unfinished = [&](const fs::path& dir, const std::string& text) {
    MakeOutput(dir, text, false);
    std::ofstream(dir / kOutputMarkerName) << kUnfinishedOutputMarkerText;
  };
  const std::string not_removed =
      "Not removing a directory beside the local import directory that is neither empty nor "
      "marked as an output of an import";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string main_tf;  // of the output directory afterwards, "" when it is missing
    bool healed;
    std::string log;  // the line that says what was done
    bool previous_stays = false;
    bool staged_stays = false;
  };
  const std::vector<Case> cases = {
      {"the new output is whole",
       [&] {
         MakeOutput(previous_, "old", true);
         MakeOutput(staged_, "new", true);
       },
       "new", true, "Kept the whole new output of an interrupted import"},
      {"the new output is unfinished",
       [&] {
         MakeOutput(previous_, "old", true);
         unfinished(staged_, "new");
       },
       "old", true, "Put back the output an interrupted import set aside"},
      {"the previous output was empty",
       [&] {
         fs::create_directories(previous_);
         MakeOutput(staged_, "new", true);
       },
       "new", true, "Kept the whole new output of an interrupted import"},
      {"the previous output carries no marker",
       [&] {
         MakeOutput(previous_, "old", false);
         MakeOutput(staged_, "new", true);
       },
       "old", true, "Put back the output an interrupted import set aside"},
      {"stopped while removing the previous output",
       [&] {
         MakeOutput(out_, "new", true);
         MakeOutput(previous_, "old", true);
       },
       "new", false, "Removing the output an interrupted import set aside"},
      {"an output directory that is not an output",
       [&] {
         MakeOutput(out_, "mine", false);
         MakeOutput(previous_, "old", true);
       },
       "mine", false, "", /*previous_stays=*/true},
      {"a set-aside directory that is not an output",
       [&] {
         MakeOutput(out_, "new", true);
         MakeOutput(previous_, "mine", false);
       },
       "new", false, not_removed, /*previous_stays=*/true},
      {"a staging directory that is not an output",
       [&] {
         MakeOutput(out_, "new", true);
         MakeOutput(staged_, "mine", false);
       },
       "new", false, not_removed, false, /*staged_stays=*/true},
      {"an unmarked staging directory beside a set-aside output",
       [&] {
         MakeOutput(previous_, "old", true);
         MakeOutput(staged_, "mine", false);
       },
       "old", true, not_removed, false, /*staged_stays=*/true},
  };
  for (const auto& c : cases) {
    fs::remove_all(out_);
    fs::remove_all(previous_);
    fs::remove_all(staged_);
    log_.str("");
    c.prepare();
    const auto staged_before =
        fs::exists(staged_) ? Tree(staged_) : std::map<std::string, std::string>{};
    {
      auto staging = OutputStaging::Begin(out_, false);
      ASSERT_TRUE(staging.has_value()) << c.name << ": " << staging.error().What();
      EXPECT_EQ((*staging)->Healed(), c.healed) << c.name;
    }
    EXPECT_EQ(base::testing::ReadPath(out_ / "main.tf"), c.main_tf) << c.name;
    EXPECT_EQ(fs::exists(previous_), c.previous_stays) << c.name;
    EXPECT_EQ(fs::exists(staged_), c.staged_stays) << c.name;
    if (c.staged_stays) {
      EXPECT_EQ(Tree(staged_), staged_before) << c.name;
    }
    if (!c.log.empty()) {
      EXPECT_NE(log_.str().find("\"msg\":\"" + c.log + "\""), std::string::npos) << c.name << "\n"
                                                                                 << log_.str();
      const fs::path named =
          c.log == not_removed ? (c.staged_stays ? staged_ : previous_) : previous_;
      EXPECT_NE(log_.str().find(":\"" + named.string() + "\""), std::string::npos) << c.name;
    }
  }
}

// Two outputs set aside and none in place: which to keep is the user's choice.
TEST_F(OutputStagingTest, SeveralOutputsSetAsideAreLeftToTheUser) {
  const fs::path other = dir_ / ".out.kelvane-previous-9a8b7c";
  MakeOutput(previous_, "one", true);
  MakeOutput(other, "two", true);
  const auto before = Tree(dir_);
  auto staging = OutputStaging::Begin(out_, false);
  ASSERT_FALSE(staging.has_value());
  EXPECT_EQ(staging.error().What(),
            "the local import directory " + out_.string() +
                " is missing and several earlier outputs are set aside beside it (" +
                previous_.string() + ", " + other.string() + "): move the one to keep back to " +
                out_.string() + " and remove the others");
  EXPECT_EQ(Tree(dir_), before);
}

// The marker of a finished output goes into the new output when it is put in place, never
// before, and lists what the new output holds; until then the staging directory is marked as
// unfinished.
TEST_F(OutputStagingTest, CommitAddsTheMarkerLast) {
  MakeOutput(out_, "old", true);
  auto staging = OutputStaging::Begin(out_, /*keep_existing=*/true);
  ASSERT_TRUE(staging.has_value()) << staging.error().What();
  const fs::path staged = (*staging)->Path();
  EXPECT_EQ(Tree(staged), (std::map<std::string, std::string>{
                              {".kelvane-output", std::string(kUnfinishedOutputMarkerText)},
                              {"main.tf", "old"},
                              {"modules", "<dir>"}}));
  std::ofstream(staged / "main.tf") << "new";
  fs::create_directories(staged / "modules" / "a\nb");
  std::ofstream(staged / "modules" / "a\nb" / "x\\y.tf") << "x";
  ASSERT_TRUE((*staging)->Commit().has_value());
  const std::string marker = std::string(kOutputMarkerFirstLine) +
                             "\nmain.tf\nmodules/\nmodules/a\\nb/\nmodules/a\\nb/x\\\\y.tf\n";
  EXPECT_EQ(Tree(out_), (std::map<std::string, std::string>{{".kelvane-output", marker},
                                                            {"main.tf", "new"},
                                                            {"modules", "<dir>"},
                                                            {"modules/a\nb", "<dir>"},
                                                            {"modules/a\nb/x\\y.tf", "x"}}));
  EXPECT_EQ(
      ParseOutputMarker(marker)->entries,
      (std::set<std::string>{"main.tf", "modules/", "modules/a\nb/", "modules/a\nb/x\\y.tf"}));
}

}  // namespace
}  // namespace kelvane::importer::local

namespace kelvane::importer::local {
namespace {

// Commit flushes the whole new output to disk (its marker written) before the output takes its
// place, and flushes the parent directory after the swap, so that a power cut leaves either the
// whole previous or the whole new output.
TEST_F(OutputStagingTest, TheNewOutputIsFlushedBeforeTheSwap) {
  MakeOutput(out_, "old", true);
  auto staging = OutputStaging::Begin(out_, /*keep_existing=*/false);
  ASSERT_TRUE(staging.has_value()) << staging.error().What();
  const fs::path staged = (*staging)->Path();
  std::ofstream(staged / "main.tf") << "new";
  std::vector<std::string> calls;
  base::SetSyncObserverForTesting([&](std::string_view kind, std::string_view shown) {
    std::string call = std::string(kind) + " " + std::string(shown);
    if (kind == "file-system") {
      // Everything is written, the marker last, before the flush.
      call += " marker:" +
              std::to_string(ParseOutputMarker(base::testing::ReadPath(staged / kOutputMarkerName))
                                 ->entries.size());
    }
    call += " output:" + base::testing::ReadPath(out_ / "main.tf");
    calls.push_back(std::move(call));
  });
  OutputStaging::SetBeforeSwapHookForTesting([&] { calls.push_back("swap"); });
  const auto committed = (*staging)->Commit();
  base::SetSyncObserverForTesting({});
  OutputStaging::SetBeforeSwapHookForTesting({});
  ASSERT_TRUE(committed.has_value()) << committed.error().What();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"file-system " + out_.string() + " marker:1 output:old",
                                      "swap", "directory " + dir_.string() + " output:new"}));
}

// The output directory is checked once more under the lock immediately before the swap, and
// the swap happens in the directory held since the run began: a file written into the output
// while the import ran, or a parent directory swapped for a link, fails the run and leaves
// every directory as it was then.
TEST_F(OutputStagingTest, TheOutputIsCheckedAgainAtTheSwap) {
  const fs::path parent = dir_ / "p";
  const fs::path out = parent / "out";
  const fs::path moved = dir_ / "p-moved";
  const fs::path other = dir_ / "other";
  struct Case {
    std::string name;
    std::function<void()> in_window;  // what happens just before the swap
    std::string error;
    fs::path where_the_output_is;  // afterwards
    std::map<std::string, std::string> output;
  };
  const std::map<std::string, std::string> old_output = {
      {".kelvane-output", OutputMarkerText({"main.tf", "modules/"})},
      {"main.tf", "old"},
      {"modules", "<dir>"}};
  std::map<std::string, std::string> with_state = old_output;
  with_state["terraform.tfstate"] = "{}";
  const std::vector<Case> cases = {
      {"a file written into the output", [&] { std::ofstream(out / "terraform.tfstate") << "{}"; },
       "refusing to replace " + out.string() +
           ": it holds files the import did not write: terraform.tfstate; move them away or "
           "choose another directory",
       out, with_state},
      {"the parent swapped for a link",
       [&] {
         fs::rename(parent, moved);
         fs::create_directory_symlink(other, parent);
       },
       "refusing to replace " + out.string() + ": its parent directory " + parent.string() +
           " was moved or replaced during the import",
       moved / "out", old_output},
  };
  for (const auto& c : cases) {
    for (const fs::path& path : {parent, moved, other}) fs::remove_all(path);
    MakeOutput(out, "old", true);
    fs::create_directories(other / "out");
    std::ofstream(other / "out" / "mine.txt") << "mine";
    const auto other_before = Tree(other);
    {
      auto staging = OutputStaging::Begin(out, /*keep_existing=*/false);
      ASSERT_TRUE(staging.has_value()) << c.name << ": " << staging.error().What();
      std::ofstream((*staging)->Path() / "main.tf") << "new";
      OutputStaging::SetBeforeSwapHookForTesting(c.in_window);
      const auto committed = (*staging)->Commit();
      OutputStaging::SetBeforeSwapHookForTesting({});
      ASSERT_FALSE(committed.has_value()) << c.name;
      EXPECT_EQ(committed.error().What(), c.error) << c.name;
    }
    EXPECT_EQ(Tree(c.where_the_output_is), c.output) << c.name;
    // Nothing of the run is left: its staging directory and its lock went from the directory
    // it held, and the link's target was never touched.
    EXPECT_EQ(Tree(c.where_the_output_is.parent_path()).size(), c.output.size() + 1) << c.name;
    EXPECT_EQ(Tree(other), other_before) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::importer::local
