/*
 * Runs both searches of file_functions on the same parsed expressions and compares their results
 * side by side. A table fixes which calls are reported, under which path names, and which of them
 * also give a path; a second test checks that the stored ranges cut the right text out of the
 * source.
 */
#include "analyzer/file_functions.hpp"

#include <gtest/gtest.h>

#include "analyzer/testing_util.hpp"

namespace kelvane::analyzer {
namespace {

struct Found {
  std::vector<std::string> calls;  // "name=function"
  std::vector<std::string> paths;
};

// The walk starts from the name "a", so expected names are "a" itself or extend it: the second
// tuple element is a_1.
Found Find(const std::string& expression) {
  testing::ParsedExpr parsed = testing::ParseExpr(expression);
  Found found;
  for (const FileFunctionCallSite& call : CollectFileFunctionCalls("a", parsed.expr)) {
    found.calls.push_back(call.attr_name + "=" + call.function_name);
  }
  for (const FileDependency& dependency : FindFileDependencies(parsed.expr)) {
    found.paths.push_back(dependency.path);
  }
  return found;
}

TEST(FileFunctionsTest, Table) {
  struct Case {
    std::string expression;
    std::vector<std::string> calls;
    std::vector<std::string> paths;
  };
  // An empty last column beside a reported call marks where the searches part: the argument is
  // missing or no constant string, as in file(1), or the call stands where paths are not sought,
  // as in a condition. Repeated calls stay separate, so d.txt is expected twice.
  const std::vector<Case> cases = {
      {"file(\"init.sh\")", {"a=file"}, {"init.sh"}},
      {"base64encode(file(\"a.txt\"))", {"a_base64encode_arg_0=file"}, {"a.txt"}},
      {"templatefile(\"${path.module}/t.tpl\", { port = 80 })", {"a=templatefile"}, {}},
      {"file(var.script_path)", {"a=file"}, {}},
      {"fileexists(\"x.json\") ? 1 : 2", {"a_condition=fileexists"}, {}},
      {"file(1)", {"a=file"}, {}},
      {"file(true)", {"a=file"}, {}},
      {"file()", {"a=file"}, {}},
      {"[filemd5(\"a\"), fileset(\".\", \"*\"), File(\"b\")]", {}, {}},
      {"{ script = file(\"s.sh\") }", {"a_script=file"}, {"s.sh"}},
      {"{ (file(\"k\")) = 1 }", {"a_key_0_wrapped=file"}, {}},
      {"[file(\"/abs/x\"), filebase64(\"../up/y\")]",
       {"a_0=file", "a_1=filebase64"},
       {"/abs/x", "../up/y"}},
      {"\"${file(\"t.txt\")}\"", {"a=file"}, {"t.txt"}},
      {"[for f in var.fs : file(f)]", {"a_value=file"}, {}},
      {"(file(\"p.txt\"))", {"a=file"}, {"p.txt"}},
      {"file(\"x\") == \"\"", {"a_lhs=file"}, {}},
      {"[file(\"d.txt\"), file(\"d.txt\")]", {"a_0=file", "a_1=file"}, {"d.txt", "d.txt"}},
      {"aws_instance.web.id", {}, {}},
  };
  for (const Case& c : cases) {
    Found found = Find(c.expression);
    EXPECT_EQ(found.calls, c.calls) << c.expression;
    EXPECT_EQ(found.paths, c.paths) << c.expression;
  }
  EXPECT_TRUE(CollectFileFunctionCalls("a", nullptr).empty());
  EXPECT_TRUE(FindFileDependencies(nullptr).empty());
}

TEST(FileFunctionsTest, RangesCoverTheCallAndThePath) {
  testing::ParsedExpr parsed = testing::ParseExpr("base64encode(file(\"a.txt\"))");
  auto calls = CollectFileFunctionCalls("a", parsed.expr);
  auto paths = FindFileDependencies(parsed.expr);
  // These must be ASSERT checks: the test has to stop here on a wrong size, before element 0 is
  // read below.
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(paths.size(), 1u);
  // Treats the end byte as exclusive: the call covers 13 bytes, from the f to its closing
  // parenthesis, and the path 7 bytes, its quotes included.
  auto text = [&](const hcl::Range& r) {
    return parsed.file->bytes->substr(r.start.byte, r.end.byte - r.start.byte);
  };
  EXPECT_EQ(text(calls[0].range), "file(\"a.txt\")");
  EXPECT_EQ(text(paths[0].range), "\"a.txt\"");
}

}  // namespace
}  // namespace kelvane::analyzer
