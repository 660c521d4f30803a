/*
 * Checks the naming helpers with tables of inputs and expected results: cleaning text into an
 * identifier, naming an output after a reference, and collecting an expression's traversals with
 * their path names. The naming tests also capture the log, since a fallback name must come with a
 * warning and an ordinary one without. Collected turns each traversal into one line of text so
 * that names, order and flags are compared together.
 */
#include "analyzer/names.hpp"

#include <gtest/gtest.h>

#include "analyzer/testing_util.hpp"
#include "hcl/ast.hpp"

namespace kelvane::analyzer {
namespace {

TEST(SanitizeIdentifierTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In "a____b" the first underscore absorbs the second and the third absorbs the fourth, leaving
  // two. In "a.[0].b" the runs ".[" and "]." each become one underscore. Only a trailing
  // underscore is dropped, so "_x_" keeps its first, and hyphens are never merged. The last input
  // is split into two literals because a following "a" would be read as part of the hex escape.
  const Case cases[] = {
      {"resource.aws_vpc.main", "resource_aws_vpc_main"},
      {"locals.app_name", "locals_app_name"},
      {"module.vpc", "module_vpc"},
      {"a___b", "a__b"},
      {"a____b", "a__b"},
      {"x__", "x"},
      {"_x_", "_x"},
      {"--a--", "--a--"},
      {"h\xc3\xa9llo w\xc3\xb6rld", "h_llo_w_rld"},
      {"", ""},
      {"_", ""},
      {"...", ""},
      {"\xc3\xa9\xc3\xa9", ""},
      {"a.[0].b", "a_0_b"},
      {"\xff\xfe"
       "a",
       "_a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeIdentifier(c.in), c.want) << c.in;
  }
}

TEST(VariableNameFromTraversalAnalysisTest, Table) {
  struct Case {
    std::string prefix;
    std::string suffix;
    std::string want;
  };
  // For aws_instance.web with [0].private_ip the joined text is aws_instance_web_[0].private_ip;
  // the joining underscore absorbs the one made from "[", giving aws_instance_web_0_private_ip.
  // With an empty suffix the joining underscore ends the name and is dropped.
  const Case cases[] = {
      {"module.vpc", ".vpc_id", "vpc_vpc_id"},
      {"aws_vpc.main", ".id", "aws_vpc_main_id"},
      {"resource.aws_vpc.main", ".id", "aws_vpc_main_id"},
      {"data.aws_ami.ubuntu", ".id", "aws_ami_ubuntu_id"},
      {"aws_vpc.main", "", "aws_vpc_main"},
      {"aws_instance.web", "[0].private_ip", "aws_instance_web_0_private_ip"},
      {"module.x", ".out[1]", "x_out_1"},
      {"module.my-mod", ".x", "my-mod_x"},
      {"aws_instance.web", "[\"a b\"].id", "aws_instance_web_a_b_id"},
      {"data", ".id", "_id"},       // a kind word alone leaves no parts
      {"module..x", ".y", "_x_y"},  // empty parts are joined too
  };
  auto logs = testing::LogCapture::Install();
  Context ctx;
  for (const Case& c : cases) {
    // The reference type and parent address are the same for all rows because they only feed the
    // warning's attributes, not the name.
    TraversalAnalysis analysis{OtherBlockReferenceType::kResource, HCLBlockAddress("x"), c.prefix,
                               c.suffix};
    EXPECT_EQ(VariableNameFromTraversalAnalysis(ctx, analysis), c.want) << c.prefix << c.suffix;
  }
  EXPECT_TRUE(logs->records.empty());
}

TEST(VariableNameFromTraversalAnalysisTest, EmptyNamesFallBackWithAWarning) {
  auto logs = testing::LogCapture::Install();
  Context ctx;
  TraversalAnalysis empty_prefix{OtherBlockReferenceType::kModule, HCLBlockAddress("module.x"), "",
                                 ".id"};
  EXPECT_EQ(VariableNameFromTraversalAnalysis(ctx, empty_prefix),
            "temp_importer_empty_variable_name");
  EXPECT_EQ(logs->Count(lib::Level::kWarn, "Traversal analysis refNamePrefix is empty"), 1);

  // A module named with non-ASCII letters only, referred to as a whole block.
  TraversalAnalysis non_ascii{OtherBlockReferenceType::kModule,
                              HCLBlockAddress("module.\xc3\xa9\xc3\xa9"), "module.\xc3\xa9\xc3\xa9",
                              ""};
  // Dropping "module" leaves four non-ASCII bytes and the joining underscore. These shrink to a
  // single underscore, which is then dropped as trailing, so the name is empty although the prefix
  // is not.
  EXPECT_EQ(VariableNameFromTraversalAnalysis(ctx, non_ascii), "temp_importer_empty_variable_name");
  EXPECT_EQ(logs->Count(lib::Level::kWarn, "Generated variable name is empty"), 1);
  ASSERT_EQ(logs->records.size(), 2u);
  EXPECT_EQ(logs->records[1].attrs.at(0).key, "traversalAnalysis");
}

// One collected traversal as "name=text", the text of a relative traversal starting at its
// first step; flags appended as " bound" and " key".
std::vector<std::string> Collected(const std::string& name, const std::string& expression) {
  // The collected traversals point into this expression tree, so parsed has to live until their
  // text has been built.
  testing::ParsedExpr parsed = testing::ParseExpr(expression);
  std::vector<std::string> out;
  for (const TraversalAttr& attr : CollectTraversalsV2(name, parsed.expr)) {
    std::string line = attr.attr_name + "=" + hcl::TraversalString(attr.traversal);
    if (attr.bound_symbol) line += " bound";
    if (attr.in_object_key) line += " key";
    out.push_back(line);
  }
  return out;
}

TEST(CollectTraversalsV2Test, Table) {
  struct Case {
    std::string name;
    std::string expression;
    std::vector<std::string> want;
  };
  // Literal parts of a template take an index, so local.env is part 2, but a lone interpolation,
  // parentheses and unary operators add nothing to the name. An object item with a constant string
  // key is named by that key; otherwise its position is used, as in m_value_0. A relative
  // traversal is listed before the expression it applies to, as ip shows.
  const std::vector<Case> cases = {
      {"vpc_id", "aws_vpc.main.id", {"vpc_id=aws_vpc.main.id"}},
      {"subnet_ids",
       "[aws_subnet.a.id, aws_subnet.b.id]",
       {"subnet_ids_0=aws_subnet.a.id", "subnet_ids_1=aws_subnet.b.id"}},
      {"name",
       "\"${var.prefix}-${local.env}\"",
       {"name_part_0=var.prefix", "name_part_2=local.env"}},
      {"tags", "{ Name = aws_vpc.main.id }", {"tags_Name=aws_vpc.main.id"}},
      {"tags", "{ \"Name\" = aws_vpc.main.id }", {"tags_Name=aws_vpc.main.id"}},
      {"count",
       "length(aws_subnet.a[*].id)",
       {"count_length_arg_0_source=aws_subnet.a", "count_length_arg_0_each=.id"}},
      {"ids",
       "[for s in var.list : upper(s)]",
       {"ids_coll=var.list", "ids_value_upper_arg_0=s bound"}},
      {"m",
       "{for k, v in var.m : k => v[\"id\"] if v != null}",
       {"m_coll=var.m", "m_key=k bound", "m_value=v[\"id\"] bound", "m_cond_lhs=v bound"}},
      {"ip",
       "aws_instance.web[var.i].private_ip",
       {"ip=.private_ip", "ip_source_collection=aws_instance.web", "ip_source_key=var.i"}},
      {"enabled",
       "var.a ? aws_x.y.id : null",
       {"enabled_condition=var.a", "enabled_true_result=aws_x.y.id"}},
      {"m", "{ (var.k) = aws_x.y.id }", {"m_key_0_wrapped=var.k key", "m_value_0=aws_x.y.id"}},
      {"o",
       "{ key_1 = a.b, (var.k) = c.d }",
       {"o_key_1=a.b", "o_key_1_wrapped=var.k key", "o_value_1=c.d"}},
      {"o", "{ 1 = a.b }", {"o_value_0=a.b"}},
      {"o", "{ (true ? \"x\" : \"y\") = a.b, \"${\"z\"}\" = c.d }", {"o_x=a.b", "o_z=c.d"}},
      {"p", "{ aws.child = aws.west }", {"p_key_0_wrapped=aws.child key", "p_value_0=aws.west"}},
      {"t", "[\"a-${upper(aws_x.y.id)}\"]", {"t_0_part_1_upper_arg_0=aws_x.y.id"}},
      {"d", "-(var.n) + !var.b", {"d_lhs=var.n", "d_rhs=var.b"}},
      {"w", "\"${aws_x.y.id}\"", {"w=aws_x.y.id"}},
      {"twice", "[aws_x.y.id, aws_x.y.id]", {"twice_0=aws_x.y.id", "twice_1=aws_x.y.id"}},
      {"lit", "\"plain\"", {}},
      {"num", "42", {}},
      {"nul", "null", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Collected(c.name, c.expression), c.want) << c.expression;
  }
  // A null expression yields an empty list, so callers may pass an absent attribute.
  EXPECT_TRUE(CollectTraversalsV2("none", nullptr).empty());
}

}  // namespace
}  // namespace kelvane::analyzer
