/*
 * Finds calls of the file functions in an expression in two ways that share only the name test.
 * One hands a collector to the common named walk and records each matching call with its path name
 * and range. The other runs its own recursion over a narrower set of expression kinds and keeps
 * constant path arguments. The two results can therefore differ in length and must not be paired
 * by position.
 */
#include "analyzer/file_functions.hpp"

#include <array>
#include <optional>

#include "analyzer/expression_walk.hpp"
#include "hcl/eval.hpp"

namespace kelvane::analyzer {

bool IsFileFunction(std::string_view function_name) {
  static constexpr std::array<std::string_view, 4> kFileFunctions = {"file", "filebase64",
                                                                     "fileexists", "templatefile"};
  for (std::string_view f : kFileFunctions) {
    if (f == function_name) return true;
  }
  return false;
}

namespace {

class FileCallCollector final : public ExpressionVisitor {
 public:
  void OnScopeTraversal(const std::string&, const hcl::ScopeTraversalExpr&,
                        const WalkScope&) override {}
  void OnRelativeTraversal(const std::string&, const hcl::RelativeTraversalExpr&,
                           const WalkScope&) override {}
  void OnFunctionCall(const std::string& name, const hcl::FunctionCallExpr& call) override {
    // The arguments play no part here, so file() and file(var.script_path) are recorded too.
    if (IsFileFunction(call.name)) found.push_back({name, std::string(call.name), call.span()});
  }

  std::vector<FileFunctionCallSite> found;
};

void CollectPaths(const hcl::Expr* expr, std::vector<FileDependency>& out);

// Looks for a path in the call itself, then searches its arguments whatever the function is:
// base64encode(file("a.txt")) gives no path of its own, but the recursion into its argument finds
// a.txt.
void CollectPathsOfCall(const hcl::FunctionCallExpr& call, std::vector<FileDependency>& out) {
  if (IsFileFunction(call.name) && !call.args().empty() && call.args().front()) {
    const hcl::Expr& first = *call.args().front();
    if (std::optional<std::string> path = hcl::ConstantString(first)) {
      out.push_back({std::move(*path), first.span()});
    }
  }
  for (const hcl::ExprPtr& arg : call.args()) CollectPaths(arg, out);
}

void CollectPaths(const hcl::Expr* expr, std::vector<FileDependency>& out) {
  if (expr == nullptr) return;
  switch (expr->kind()) {
    case hcl::ExprKind::kFunctionCall:
      CollectPathsOfCall(*expr->As<hcl::FunctionCallExpr>(), out);
      return;
    case hcl::ExprKind::kObjectCons:
      // Only values are searched, so { (file("k")) = 1 } gives no path.
      for (const hcl::ObjectConsItem& item : expr->As<hcl::ObjectConsExpr>()->items()) {
        CollectPaths(item.value, out);
      }
      return;
    case hcl::ExprKind::kTupleCons:
      for (const hcl::ExprPtr& e : expr->As<hcl::TupleConsExpr>()->exprs()) {
        CollectPaths(e, out);
      }
      return;
    case hcl::ExprKind::kTemplate:
      for (const hcl::ExprPtr& part : expr->As<hcl::TemplateExpr>()->parts()) {
        CollectPaths(part, out);
      }
      return;
    case hcl::ExprKind::kTemplateWrap:
      CollectPaths(expr->As<hcl::TemplateWrapExpr>()->wrapped, out);
      return;
    case hcl::ExprKind::kParentheses:
      CollectPaths(expr->As<hcl::ParenthesesExpr>()->expression, out);
      return;
    // Kinds without a case end the search: fileexists("x.json") ? 1 : 2 gives no path, though the
    // named walk still reports the call.
    default:
      return;
  }
}

}  // namespace

std::vector<FileFunctionCallSite> CollectFileFunctionCalls(const std::string& name,
                                                           const hcl::Expr* expr) {
  FileCallCollector collector;
  WalkNamedExpression(name, expr, collector);
  // A returned member is not moved implicitly; without std::move the vector would be copied.
  return std::move(collector.found);
}

std::vector<FileDependency> FindFileDependencies(const hcl::Expr* expr) {
  std::vector<FileDependency> out;
  CollectPaths(expr, out);
  return out;
}

}  // namespace kelvane::analyzer
