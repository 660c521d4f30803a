/*
 * Runs the parser end to end over temporary directories. Each test writes a small tree, builds a
 * parser from options, calls Parse and inspects the configuration or the error text. Expected
 * messages are spelled out with their wrapping layers, so rewording a failure in scan.cpp also
 * breaks tests here.
 */
#include "parser/parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/testing_util.hpp"

namespace kelvane::parser {
namespace {

using ::kelvane::parser::testing::TempDir;
using ::testing::ElementsAre;

TEST(ParseTest, ParsesTopLevelTFFilesInByteOrder) {
  TempDir dir;
  dir.Write("b.tf", "resource \"r\" \"b\" {}\n");
  dir.Write("A.TF", "resource \"r\" \"a\" {}\n");
  dir.Write("sub/c.tf", "resource \"r\" \"c\" {}\n");
  dir.Write("env/d.tf", "resource \"r\" \"d\" {}\n");
  dir.Write("main.tf.json", "{}");
  // The "/./" tail must be cleaned away during validation, or the comparisons of the source path
  // with dir.Path() below would fail.
  auto parser = NewTFParser({WithBaseDirectory(dir.Path() + "/./")});
  auto config = parser->Parse(Context());
  ASSERT_TRUE(config) << config.error().What();
  std::vector<std::string> files;
  for (const auto& r : (*config)->ResourceHCLBlocks()) files.push_back(r.GetSourceFileName());
  // 'A' (0x41) sorts before 'b' (0x62). The files under sub/ and env/ are not directly inside the
  // source directory, and main.tf.json ends in .json, so none of them adds a block.
  EXPECT_THAT(files, ElementsAre("A.TF", "b.tf"));
  EXPECT_EQ((*config)->GetSourceAbsolutePath(), dir.Path());
  EXPECT_EQ(parser->GetSourceAbsolutePath(), dir.Path());
  EXPECT_EQ((*config)->GetSourceDirBasename(), parser->GetSourceDirBasename());
}

TEST(ParseTest, DirectoryWithoutTFFilesGivesNoBlocks) {
  TempDir dir;
  dir.Write("README.md", "");
  auto config = NewTFParser({WithBaseDirectory(dir.Path())})->Parse(Context());
  ASSERT_TRUE(config) << config.error().What();
  EXPECT_FALSE((*config)->TFBlocksPresent());
}

TEST(ParseTest, ValidationFailuresAreWrapped) {
  TempDir dir;
  dir.Write("main.tf", "");
  auto absolute = NewTFParser({WithBaseDirectory(dir.Path()), WithIncludeFiles({"/etc/hosts"})})
                      ->Parse(Context());
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error().What(),
            fmt::format("failed to create directory scanner for {0}: invalid file /etc/hosts in "
                        "source directory {0}: file /etc/hosts must be relative to the base "
                        "directory {0}",
                        dir.Path()));
  // The path is absent, so the stat inside ValidateSourceDir fails and three wrappers build up
  // around its message.
  auto missing = NewTFParser({WithBaseDirectory(dir.Path("nope"))})->Parse(Context());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(),
            fmt::format("failed to create directory scanner for {0}: invalid source directory {0}: "
                        "failed to read directory {0}: stat {0}: no such file or directory",
                        dir.Path("nope")));
}

TEST(ParseTest, LaterOptionReplacesEarlier) {
  TempDir dir;
  dir.Write("x/main.tf", "variable \"a\" {}\n");
  // Parse can only succeed if the second base directory wins, because /nonexistent would fail the
  // validation.
  auto config = NewTFParser({WithBaseDirectory("/nonexistent"), WithBaseDirectory(dir.Path("x")),
                             WithIncludeFiles({"missing"}), WithIncludeFiles({"main.tf"})})
                    ->Parse(Context());
  ASSERT_TRUE(config) << config.error().What();
  auto files = (*config)->GetExtraFiles(Context());
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->contains("main.tf"));
}

}  // namespace
}  // namespace kelvane::parser
