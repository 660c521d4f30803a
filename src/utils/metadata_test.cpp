/*
 * Exercises saving metadata against a real temporary directory. The fixture makes that directory
 * the current one, so relative paths land where the tests can inspect them. The cases cover the
 * exact bytes and mode written, replacement of an existing file, refused paths, and failures that
 * must leave the directory empty.
 */
#include "utils/metadata.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing_util.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::utils {
namespace {

namespace fs = std::filesystem;

class SaveMetadataTest : public base::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The current directory belongs to the whole process, so it is remembered here and put back in
    // TearDown; otherwise later tests would run in this one's directory.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  fs::path old_cwd_;
};

TEST_F(SaveMetadataTest, WritesSortedIndentedJsonWithoutFinalLineBreak) {
  nlohmann::json metadata = {{"tessaryName", "a<b"}, {"tessaryId", "t1"}, {"topologyId", "p1"}};
  // No "out" directory exists, so this succeeds only because the path is cleaned to "meta.json"
  // before the file is opened.
  ASSERT_TRUE(SaveMetadataJSON(Context(), "out/../meta.json", metadata));
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "meta.json"),
            "{\n  \"tessaryId\": \"t1\",\n  \"tessaryName\": \"a\\u003cb\",\n  \"topologyId\": "
            "\"p1\"\n}");
  struct stat info;
  ASSERT_EQ(stat((dir_ / "meta.json").c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
  // 077, for example, the expected mode is 0600.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);

  // Replacing keeps no trace of the old content nor any temporary file.
  ASSERT_TRUE(SaveMetadataJSON(Context(), (dir_ / "meta.json").string(), {{"b", 1}, {"a", 2}}));
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "meta.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SaveMetadataTest, RefusesPathsThatClimbOut) {
  // The second path cleans to "../out.json". The third stays inside the directory but still meets
  // the ".." prefix test. The message quotes the path as it was passed, not its cleaned form.
  for (const char* bad : {"../out.json", "a/../../out.json", "..meta.json"}) {
    auto r = SaveMetadataJSON(Context(), bad, {{"a", 1}});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().What(), std::string("invalid file path: relative path \"") + bad +
                                    "\" cannot traverse up from current directory");
  }
}

TEST_F(SaveMetadataTest, FailuresLeaveNothingBehind) {
  auto missing = SaveMetadataJSON(Context(), "no/such/dir/meta.json", {{"a", 1}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().What().starts_with(
      "failed to write metadata to file no/such/dir/meta.json: "))
      << missing.error().What();

  // NaN has no JSON form, so this stops at serialization, before any file is created.
  auto bad = SaveMetadataJSON(Context(), "meta.json", {{"a", std::nan("")}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().What(), "failed to marshal metadata to JSON: json: unsupported value: NaN");
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace kelvane::utils
