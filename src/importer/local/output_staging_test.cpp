#include "importer/local/output_staging.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    if (marked) std::ofstream(dir / kOutputMarkerName) << kOutputMarkerText;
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
// removing it left.
TEST_F(OutputStagingTest, TheNextRunFinishesAnInterruptedSwap) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string main_tf;  // of the output directory afterwards, "" when it is missing
    bool healed;
    std::string log;  // the line that says what was done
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
         MakeOutput(staged_, "new", false);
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
       "mine", false, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(out_);
    fs::remove_all(previous_);
    fs::remove_all(staged_);
    log_.str("");
    c.prepare();
    const bool previous_stays = c.log.empty();
    {
      auto staging = OutputStaging::Begin(out_, false);
      ASSERT_TRUE(staging.has_value()) << c.name << ": " << staging.error().What();
      EXPECT_EQ((*staging)->Healed(), c.healed) << c.name;
    }
    EXPECT_EQ(base::testing::ReadPath(out_ / "main.tf"), c.main_tf) << c.name;
    EXPECT_EQ(fs::exists(previous_), previous_stays) << c.name;
    EXPECT_FALSE(fs::exists(staged_)) << c.name;
    if (!c.log.empty()) {
      EXPECT_NE(log_.str().find("\"msg\":\"" + c.log + "\""), std::string::npos) << c.name << "\n"
                                                                                 << log_.str();
      EXPECT_NE(log_.str().find("\"previous\":\"" + previous_.string() + "\""), std::string::npos)
          << c.name;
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

// The marker goes into the new output when it is put in place, never before.
TEST_F(OutputStagingTest, CommitAddsTheMarkerLast) {
  MakeOutput(out_, "old", true);
  auto staging = OutputStaging::Begin(out_, /*keep_existing=*/true);
  ASSERT_TRUE(staging.has_value()) << staging.error().What();
  const fs::path staged = (*staging)->Path();
  EXPECT_EQ(Tree(staged),
            (std::map<std::string, std::string>{{"main.tf", "old"}, {"modules", "<dir>"}}));
  std::ofstream(staged / "main.tf") << "new";
  ASSERT_TRUE((*staging)->Commit().has_value());
  EXPECT_EQ(Tree(out_),
            (std::map<std::string, std::string>{{".kelvane-output", std::string(kOutputMarkerText)},
                                                {"main.tf", "new"},
                                                {"modules", "<dir>"}}));
}

}  // namespace
}  // namespace kelvane::importer::local
