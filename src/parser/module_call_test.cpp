/*
 * Pins down how module sources are classified, printed and turned into local directories. Two
 * tables carry most of the cases: one maps a source to its type, the other to the absolute path
 * expected under a fixed source directory. Everything is plain text work, so none of the paths or
 * hosts has to exist.
 */
#include "parser/module_call.hpp"

#include <gtest/gtest.h>

namespace kelvane::parser {
namespace {

struct ClassifyCase {
  std::string source;
  ModuleCallType want;
};

TEST(ClassifyModuleCallTest, RulesInOrder) {
  const ClassifyCase cases[] = {
      // git:: comes before every other rule, https included.
      {"git::https://example.com/vpc.git", ModuleCallType::kGitRepository},
      {"git::./local", ModuleCallType::kGitRepository},
      {"./modules/vpc", ModuleCallType::kLocalPath},
      {"../sibling", ModuleCallType::kLocalPath},
      {"./", ModuleCallType::kLocalPath},
      {"/abs/module", ModuleCallType::kLocalPath},
      {"  ./padded  ", ModuleCallType::kLocalPath},
      {".", ModuleCallType::kUnknown},
      {"..", ModuleCallType::kUnknown},
      {"terraform-aws-modules/vpc/aws", ModuleCallType::kPublicTFRegistry},
      {"Name_Space/my-mod/AWS", ModuleCallType::kPublicTFRegistry},
      {"terraform-aws-modules/vpc/aws//modules/x", ModuleCallType::kUnknown},
      {"a/b/c/d", ModuleCallType::kUnknown},
      {"a/b/c\n", ModuleCallType::kPublicTFRegistry},  // trimmed before matching
      {"app.terraform.io/acme/vpc/aws", ModuleCallType::kPrivateTFRegistry},
      {"my-host.example.com/acme/vpc/aws", ModuleCallType::kPrivateTFRegistry},
      {"app.terraform.io/Acme/vpc/aws", ModuleCallType::kUnknown},
      {"localhost/acme/vpc/aws", ModuleCallType::kUnknown},
      {"github.com/hashicorp/example", ModuleCallType::kUnknown},
      {"https://example.com/vpc.zip", ModuleCallType::kHTTPSURL},
      {"http://example.com/vpc.zip", ModuleCallType::kHTTPSURL},
      {"HTTPS://example.com/vpc.zip", ModuleCallType::kUnknown},
      {"ssh://git@example.com/vpc.git", ModuleCallType::kGitRepository},
      {"git@github.com:acme/vpc.git", ModuleCallType::kGitRepository},
      {"s3://bucket/vpc.zip", ModuleCallType::kS3Bucket},
      {"s3::https://s3.amazonaws.com/bucket/vpc.zip", ModuleCallType::kS3Bucket},
      {"gcs://bucket/vpc.zip", ModuleCallType::kGCSBucket},
      {"gcs::https://www.googleapis.com/storage/v1/bucket/vpc.zip", ModuleCallType::kGCSBucket},
      {"hg::http://example.com/vpc", ModuleCallType::kUnknown},
      {"", ModuleCallType::kUnknown},
  };
  for (const ClassifyCase& c : cases) {
    // The quotes in the message make padding and an empty source visible.
    EXPECT_EQ(ClassifyModuleCall(c.source), c.want) << "source: '" << c.source << "'";
  }
}

// These names are printed in the inspection report, so renaming one changes that output as well.
TEST(ClassifyModuleCallTest, TypeNames) {
  EXPECT_EQ(ToString(ModuleCallType::kLocalPath), "local_path");
  EXPECT_EQ(ToString(ModuleCallType::kPublicTFRegistry), "public_tf_registry");
  EXPECT_EQ(ToString(ModuleCallType::kPrivateTFRegistry), "private_tf_registry");
  EXPECT_EQ(ToString(ModuleCallType::kHTTPSURL), "https_url");
  EXPECT_EQ(ToString(ModuleCallType::kGitRepository), "git_repository");
  EXPECT_EQ(ToString(ModuleCallType::kS3Bucket), "s3_bucket");
  EXPECT_EQ(ToString(ModuleCallType::kGCSBucket), "gcs_bucket");
  EXPECT_EQ(ToString(ModuleCallType::kUnknown), "unknown");
}

TEST(TFModuleSourceTest, StringShowsVersionOnlyWhenPresent) {
  EXPECT_EQ((TFModuleSource{"a/b/c", std::nullopt}).String(), "a/b/c");
  EXPECT_EQ((TFModuleSource{"a/b/c", "1.0"}).String(), "a/b/c@1.0");
  // An empty version counts as present, hence the trailing sign.
  EXPECT_EQ((TFModuleSource{"a/b/c", ""}).String(), "a/b/c@");
}

// An absent want also means that the source must count as remote.
struct LocalPathCase {
  std::string source;
  std::optional<std::string> want;
};

TEST(ModuleCallMetaTest, LocalAbsolutePath) {
  // Relative sources are joined and cleaned: "../../../../x" climbs two levels from "/src/infra"
  // to the root, where the remaining ".." have no effect, leaving "/x". "weird" has no path prefix
  // and so gets no directory, even though a folder could bear that name.
  const LocalPathCase cases[] = {
      {"./", "/src/infra"},
      {"./modules//vpc/", "/src/infra/modules/vpc"},
      {"../shared", "/src/shared"},
      {"../../../../x", "/x"},
      // Absolute sources are kept exactly as written, trailing separator included.
      {"/opt/mods/vpc/", "/opt/mods/vpc/"},
      // Classified after trimming, but joined as written.
      {"  ./m", "/src/infra/  ./m"},
      {"terraform-aws-modules/vpc/aws", std::nullopt},
      {"weird", std::nullopt},
  };
  for (const LocalPathCase& c : cases) {
    auto meta = NewModuleCallMetaFromSource({c.source, std::nullopt}, "/src/infra");
    // Remote sources must succeed too; they merely carry no path.
    ASSERT_TRUE(meta) << c.source;
    EXPECT_EQ(meta->GetLocalAbsolutePath(), c.want) << c.source;
    EXPECT_EQ(meta->IsLocalPathModule(), c.want.has_value()) << c.source;
    EXPECT_EQ(meta->IsRemoteModule(), !c.want.has_value()) << c.source;
    // The stored source must stay as given, even where the path was cleaned or the type was found
    // by trimming.
    EXPECT_EQ(meta->Source(), c.source);
  }
}

}  // namespace
}  // namespace kelvane::parser
