#include "parser/copied_tree.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "lib/logger.hpp"
#include "lib/testing_util.hpp"
#include "parser/testing_util.hpp"

namespace kelvane::parser {
namespace {

using testing::TempDir;

// The warnings logged, each as its message followed by " key=value" for each attribute.
std::vector<std::string> WarningLines(const lib::testing::LogCapture& logs) {
  std::vector<std::string> lines;
  for (const lib::Record& record : logs.records) {
    if (record.level != lib::Level::kWarn) continue;
    std::string line = record.message;
    for (const lib::Attr& attr : record.attrs) line += " " + attr.key + "=" + attr.value.Text();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Every kind of entry a copied tree may hold, and what a walk makes of it: files and
// directories are taken, links only where they stay inside the source directory, everything
// else is left out with one warning naming it.
TEST(CopyRuleTest, TakesFilesDirectoriesAndLinksThatStayInsideOnly) {
  TempDir dir;
  dir.Write("outside.txt", "secret");
  dir.Write("src/shared.txt", "shared");
  dir.Write("src/tree/file.txt", "file");
  dir.Write("src/tree/sub/deep.txt", "deep");
  dir.Symlink(dir.Path("src/shared.txt"), "src/tree/inside");
  dir.Symlink("sub", "src/tree/dir-inside");
  dir.Symlink(dir.Path("outside.txt"), "src/tree/out");
  dir.Symlink("..", "src/tree/sub/up");
  dir.Symlink("missing", "src/tree/dangling");
  dir.Symlink("self", "src/tree/self");
  ASSERT_EQ(::mkfifo(dir.Path("src/tree/fifo").c_str(), 0644), 0);
  dir.Symlink("fifo", "src/tree/to-fifo");
  ASSERT_TRUE(base::testing::MakeSocket(dir.Path("src/tree/sock")));
  const bool devices = ::mknod(dir.Path("src/tree/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
                       0;  // as root only

  auto rule = CopyRule::Inside({dir.Path("src")});
  ASSERT_TRUE(rule) << rule.error().What();
  auto logs = lib::testing::LogCapture::Install();
  std::map<std::string, std::string> visited;  // rel -> what is read, or "<dir>"
  auto walked = rule->Walk(Context(), dir.Path("src/tree"), [&](const CopiedTreeEntry& entry) {
    visited[entry.rel] = entry.is_dir ? "<dir> " + entry.target : entry.target;
    return Result<void>();
  });
  ASSERT_TRUE(walked) << walked.error().What();

  const std::string tree = dir.Path("src/tree");
  EXPECT_EQ(visited, (std::map<std::string, std::string>{
                         {"dir-inside", "<dir> " + tree + "/sub"},
                         {"dir-inside/deep.txt", tree + "/dir-inside/deep.txt"},
                         {"file.txt", tree + "/file.txt"},
                         {"inside", dir.Path("src/shared.txt")},
                         {"sub", "<dir> " + tree + "/sub"},
                         {"sub/deep.txt", tree + "/sub/deep.txt"},
                     }));
  const std::string skip = "Skipping file that is not copied file=" + tree;
  std::vector<std::string> want = {
      skip + "/dangling reason=a dangling symbolic link",
      skip + "/dir-inside/up reason=a symbolic link loop",
      skip + "/fifo reason=a FIFO",
  };
  if (devices) want.push_back(skip + "/null reason=a device");
  want.insert(want.end(), {
                              skip + "/out reason=a symbolic link that leads out of the source "
                                     "directory",
                              skip + "/self reason=a symbolic link loop",
                              skip + "/sock reason=a socket",
                              skip + "/sub/up reason=a symbolic link loop",
                              skip + "/to-fifo reason=a symbolic link to a FIFO",
                          });
  EXPECT_EQ(WarningLines(*logs), want);

  // A module directory outside the source directory may link inside itself.
  dir.Write("module/main.tf", "# m\n");
  dir.Symlink("main.tf", "module/alias.tf");
  auto classified = rule->Classify(dir.Path("module/alias.tf"));
  ASSERT_TRUE(classified);
  EXPECT_EQ(classified->kind, CopiedEntry::kSkipped);
  auto module_rule = CopyRule::Inside({dir.Path("src"), dir.Path("module")});
  ASSERT_TRUE(module_rule);
  classified = module_rule->Classify(dir.Path("module/alias.tf"));
  ASSERT_TRUE(classified);
  EXPECT_EQ(classified->kind, CopiedEntry::kFile);
  EXPECT_EQ(classified->target, dir.Path("module/main.tf"));
}

}  // namespace
}  // namespace kelvane::parser
