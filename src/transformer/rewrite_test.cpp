/*
 * Runs reference rewriting through two tables of cases, one for configuration text and one for
 * template text, and checks the edit functions beneath it directly. Each row takes the same path:
 * its pairs become ReferenceRewrite values, the source is rewritten in one call, and the whole
 * output is compared, so a byte changed outside a reference fails the row too. Rows whose source
 * and wanted text are equal pin down what must not match.
 */
#include "transformer/rewrite.hpp"

#include <gtest/gtest.h>

namespace kelvane::transformer {
namespace {

// The name also ends up in the generated test name, so within a suite it must be unique and made
// of letters, digits and underscores only.
struct RewriteCase {
  std::string name;
  std::string source;
  // A list rather than a map, so a row fixes the order of the rewrites. Rows with two related
  // references put the shorter one first: a match of aws_vpc.main inside resource.aws_vpc.main
  // would leave "resource.module.v.this.id" behind.
  std::vector<std::pair<std::string, std::string>> rewrites;  // reference text -> replacement
  std::string want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReferenceRewrite> Rewrites(const RewriteCase& c) {
  std::vector<ReferenceRewrite> out;
  for (const auto& [ref, replacement] : c.rewrites)
    out.push_back(MakeReferenceRewrite(ref, replacement));
  return out;
}

class ConfigRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

// The assertion on the result comes first because the comparison dereferences it.
TEST_P(ConfigRewriteTest, RewritesWholeReferencesOnly) {
  const RewriteCase& c = GetParam();
  auto got = RewriteReferences(c.source, Rewrites(c));
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(*got, c.want);
}

// The replacement has three names where the reference has two, so these rows also show that the
// text behind a match is kept when the length changes.
const std::pair<std::string, std::string> kRole{"aws_iam_role.app", "module.r.this"};

// In spaced_traversal the replaced range runs from the first name to the last, blanks around the
// dot included: the 18 bytes "aws_iam_role . app" give way to "module.r.this" and ".arn" stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRewriteTest,
    ::testing::Values(
        RewriteCase{"attribute_access_stays",
                    "x = aws_iam_role.app.arn\n",
                    {kRole},
                    "x = module.r.this.arn\n"},
        RewriteCase{"longer_name_untouched",
                    "x = aws_iam_role.app_task.arn\n",
                    {kRole},
                    "x = aws_iam_role.app_task.arn\n"},
        RewriteCase{"data_source_of_same_name_untouched",
                    "x = data.aws_iam_role.app.arn\n",
                    {kRole},
                    "x = data.aws_iam_role.app.arn\n"},
        RewriteCase{"data_and_resource_go_apart",
                    "x = [data.aws_ami.x.id, aws_ami.x.id]\n",
                    {{"aws_ami.x", "module.r.this"}, {"data.aws_ami.x", "module.d.this"}},
                    "x = [module.d.this.id, module.r.this.id]\n"},
        RewriteCase{"module_prefix_of_longer_module",
                    "x = [module.app.id, module.app_db.id]\n",
                    {{"module.app", "module.a"}, {"module.app_db", "module.b.this"}},
                    "x = [module.a.id, module.b.this.id]\n"},
        RewriteCase{"string_literal_untouched",
                    "x = \"aws_iam_role.app\"\n",
                    {kRole},
                    "x = \"aws_iam_role.app\"\n"},
        RewriteCase{"interpolation_rewritten",
                    "x = \"${aws_iam_role.app.arn}-aws_iam_role.app\"\n",
                    {kRole},
                    "x = \"${module.r.this.arn}-aws_iam_role.app\"\n"},
        RewriteCase{"comments_untouched",
                    "# aws_iam_role.app\nx = 1 // aws_iam_role.app\n/* aws_iam_role.app */\n",
                    {kRole},
                    "# aws_iam_role.app\nx = 1 // aws_iam_role.app\n/* aws_iam_role.app */\n"},
        RewriteCase{"heredoc_literal_untouched_interpolation_rewritten",
                    "x = <<EOT\naws_iam_role.app\n${aws_iam_role.app.id}\nEOT\n",
                    {kRole},
                    "x = <<EOT\naws_iam_role.app\n${module.r.this.id}\nEOT\n"},
        RewriteCase{"attribute_named_like_reference_untouched",
                    "x = var.aws_iam_role.app\n",
                    {kRole},
                    "x = var.aws_iam_role.app\n"},
        RewriteCase{"resource_prefixed_form",
                    "x = resource.aws_vpc.main.id\n",
                    {{"aws_vpc.main", "module.v.this"}, {"resource.aws_vpc.main", "module.v.this"}},
                    "x = module.v.this.id\n"},
        RewriteCase{
            "spaced_traversal", "x = aws_iam_role . app.arn\n", {kRole}, "x = module.r.this.arn\n"},
        RewriteCase{
            "local_values",
            "x = \"${local.name}-${local.name_prefix}\"\n",
            {{"local.name", "var.locals_name"}, {"local.name_prefix", "var.locals_name_prefix"}},
            "x = \"${var.locals_name}-${var.locals_name_prefix}\"\n"},
        RewriteCase{"splat_and_index",
                    "x = aws_iam_role.app[*].id\ny = aws_iam_role.app[0]\n",
                    {kRole},
                    "x = module.r.this[*].id\ny = module.r.this[0]\n"}),
    [](const auto& info) { return info.param.name; });

class TemplateRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

// Template text has no quotes around it, so a bare reference is literal here, while the same bytes
// in configuration text would be an expression.
TEST_P(TemplateRewriteTest, RewritesInterpolationsOnly) {
  const RewriteCase& c = GetParam();
  auto got = RewriteTemplateReferences(c.source, Rewrites(c));
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(*got, c.want);
}

// The marker row has KELVANE_TEMPLATE on a line of its own at both ends, which must pass through
// as ordinary text. The multi_line row ends in a line break that must be neither lost nor doubled.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateRewriteTest,
    ::testing::Values(
        RewriteCase{"source_form", "${aws_iam_role.app.arn}", {kRole}, "${module.r.this.arn}"},
        RewriteCase{"literal_text", "aws_iam_role.app", {kRole}, "aws_iam_role.app"},
        RewriteCase{
            "escaped_interpolation", "$${aws_iam_role.app}", {kRole}, "$${aws_iam_role.app}"},
        RewriteCase{"directive",
                    "%{if aws_iam_role.app.id != \"\"}yes%{endif}",
                    {kRole},
                    "%{if module.r.this.id != \"\"}yes%{endif}"},
        RewriteCase{"text_holding_the_heredoc_marker",
                    "KELVANE_TEMPLATE\n${aws_iam_role.app.id}\nKELVANE_TEMPLATE",
                    {kRole},
                    "KELVANE_TEMPLATE\n${module.r.this.id}\nKELVANE_TEMPLATE"},
        RewriteCase{
            "multi_line", "a\n${aws_iam_role.app.id}\n", {kRole}, "a\n${module.r.this.id}\n"}),
    [](const auto& info) { return info.param.name; });

// The matching rewrite is put second, so that an index of 1 can only come from its position in the
// list and not from a default of 0.
TEST(ReferenceEditsTest, ReportsWhichRewritesMatched) {
  auto found = FindReferenceEdits("x = module.a.id\n", {MakeReferenceRewrite("module.b", "m"),
                                                        MakeReferenceRewrite("module.a", "n")});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->used, (std::vector<bool>{false, true}));
  ASSERT_EQ(found->edits.size(), 1u);
  EXPECT_EQ(found->rewrite_of_edit[0], 1u);
}

// The edits are passed out of order and the inner one before its enclosing one. Bytes 1 to 5
// become X, which swallows the edit at 2, bytes 6 and 7 stay, byte 8 becomes Z and 9 stays.
TEST(ApplyEditsTest, EnclosingEditWinsOverEditsInsideIt) {
  EXPECT_EQ(ApplyEdits("0123456789", {{2, 4, "y"}, {1, 6, "X"}, {8, 9, "Z"}}), "0X67Z9");
}

}  // namespace
}  // namespace kelvane::transformer
