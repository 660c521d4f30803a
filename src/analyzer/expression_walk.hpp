#pragma once

// The named walk over an expression that the traversal and file-function collectors share.
//
// The walk descends through every expression kind and builds, for every sub-expression, a path
// name from the name it started with and the place of the sub-expression: "%s_%d" for tuple
// elements, "%s_part_%d" for template parts, "%s_<fn>_arg_%d" for function arguments, object
// items named by their constant string key, and so on. A visitor sees the nodes the collectors
// record: scope traversals, relative traversals and function calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/ast.hpp"

namespace kelvane::analyzer {

// What surrounds the node a visitor sees.
struct WalkScope {
  // Names bound by the for expressions that enclose the node (their key and value symbols).
  std::vector<std::string_view> bound_names;
  // True inside the key of an object constructor item that is not a constant string.
  bool in_object_key = false;

  bool Binds(std::string_view name) const;
};

class ExpressionVisitor {
 public:
  virtual ~ExpressionVisitor() = default;
  virtual void OnScopeTraversal(const std::string& name, const hcl::ScopeTraversalExpr& expr,
                                const WalkScope& scope) = 0;
  // Called before the walk of the traversal's source.
  virtual void OnRelativeTraversal(const std::string& name, const hcl::RelativeTraversalExpr& expr,
                                   const WalkScope& scope) = 0;
  // Called before the walks of the call's arguments.
  virtual void OnFunctionCall(const std::string& name, const hcl::FunctionCallExpr& expr) = 0;
};

// Walks `expr` (nothing for null) starting with `name`.
void WalkNamedExpression(const std::string& name, const hcl::Expr* expr,
                         ExpressionVisitor& visitor);

// The constant string of an object constructor key: a bare name, or an expression whose
// constant value (no variables, no functions) is a known, non-null string.
std::optional<std::string> ConstantObjectKey(const hcl::ObjectConsKeyExpr& key);

}  // namespace kelvane::analyzer
