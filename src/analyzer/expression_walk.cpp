/*
 * Walks an HCL expression tree depth first, in a fixed order, and reports scope traversals,
 * function calls and relative traversals to a visitor. Each report carries a name made of the root
 * name plus one suffix per step down, so an expression's position decides its name.
 * WalkNamedExpression starts the walk with the root name, and NamedWalk recurses through the node
 * kinds. One WalkScope is changed and restored along the way, so that it shows which for symbols
 * are bound and whether the walk is inside an object key.
 */
#include "analyzer/expression_walk.hpp"

#include <algorithm>

#include "hcl/eval.hpp"

namespace kelvane::analyzer {

// Nested for expressions may bind the same name twice; one match is enough, so the order of the
// list does not matter here.
bool WalkScope::Binds(std::string_view name) const {
  return std::find(bound_names.begin(), bound_names.end(), name) != bound_names.end();
}

namespace {

// The path name of a node, made into text only when a visitor is called with it: most nodes
// of a walk (literals, the inner nodes of templates and objects) never need theirs. The text is
// the parent's, then `suffix`, `part` and `tail`, then `index` when there is one.
struct PathName {
  // Not owned, like the text behind the views: each link points into a caller's frame, so a
  // PathName must not outlive the Walk call it was made for.
  const PathName* parent = nullptr;
  std::string_view suffix;  // the whole name at the root
  std::string_view part;
  std::string_view tail;
  std::optional<size_t> index;

  PathName Child(std::string_view child_suffix) const { return {this, child_suffix, {}, {}, {}}; }
  PathName Indexed(std::string_view child_suffix, size_t i) const {
    return {this, child_suffix, {}, {}, i};
  }

  std::string Text() const {
    std::string text;
    // Reserving an upper bound for the whole chain first lets Append fill the string without
    // regrowing it.
    text.reserve(Size());
    Append(text);
    return text;
  }

 private:
  size_t Size() const {
    // An index takes at most 20 digits.
    return (parent != nullptr ? parent->Size() : 0) + suffix.size() + part.size() + tail.size() +
           (index ? 20 : 0);
  }
  void Append(std::string& text) const {
    // The parent goes first, so the text reads from the root down.
    if (parent != nullptr) parent->Append(text);
    text.append(suffix).append(part).append(tail);
    if (index) text += std::to_string(*index);
  }
};

class NamedWalk {
 public:
  explicit NamedWalk(ExpressionVisitor& visitor) : visitor_(visitor) {}

  // A null expression is skipped, which lets callers pass optional parts, such as the condition of
  // a for expression, unchecked.
  void Walk(const PathName& name, const hcl::Expr* expr) {
    if (expr == nullptr) return;
    switch (expr->kind()) {
      case hcl::ExprKind::kScopeTraversal:
        visitor_.OnScopeTraversal(name.Text(), *expr->As<hcl::ScopeTraversalExpr>(), scope_);
        return;
      case hcl::ExprKind::kIndex: {
        const auto& e = *expr->As<hcl::IndexExpr>();
        Walk(name.Child("_collection"), e.collection);
        Walk(name.Child("_key"), e.key);
        return;
      }
      case hcl::ExprKind::kFunctionCall:
        WalkFunctionCall(name, *expr->As<hcl::FunctionCallExpr>());
        return;
      case hcl::ExprKind::kTemplate: {
        const hcl::ExprList parts = expr->As<hcl::TemplateExpr>()->parts();
        for (size_t i = 0; i < parts.size(); ++i) {
          Walk(name.Indexed("_part_", i), parts[i]);
        }
        return;
      }
      case hcl::ExprKind::kTemplateWrap:
        // Wrappers, unary operators and parentheses add no suffix: the inner expression takes the
        // outer name, so `-(a)` under `x` reports `a` as `x`.
        Walk(name, expr->As<hcl::TemplateWrapExpr>()->wrapped);
        return;
      case hcl::ExprKind::kBinaryOp: {
        const auto& e = *expr->As<hcl::BinaryOpExpr>();
        Walk(name.Child("_lhs"), e.lhs);
        Walk(name.Child("_rhs"), e.rhs);
        return;
      }
      case hcl::ExprKind::kUnaryOp:
        Walk(name, expr->As<hcl::UnaryOpExpr>()->val);
        return;
      case hcl::ExprKind::kConditional: {
        const auto& e = *expr->As<hcl::ConditionalExpr>();
        Walk(name.Child("_condition"), e.condition);
        Walk(name.Child("_true_result"), e.true_result);
        Walk(name.Child("_false_result"), e.false_result);
        return;
      }
      case hcl::ExprKind::kTupleCons: {
        const hcl::ExprList exprs = expr->As<hcl::TupleConsExpr>()->exprs();
        for (size_t i = 0; i < exprs.size(); ++i) {
          Walk(name.Indexed("_", i), exprs[i]);
        }
        return;
      }
      case hcl::ExprKind::kObjectCons:
        WalkObject(name, *expr->As<hcl::ObjectConsExpr>());
        return;
      case hcl::ExprKind::kParentheses:
        Walk(name, expr->As<hcl::ParenthesesExpr>()->expression);
        return;
      case hcl::ExprKind::kFor:
        WalkFor(name, *expr->As<hcl::ForExpr>());
        return;
      case hcl::ExprKind::kRelativeTraversal: {
        const auto& e = *expr->As<hcl::RelativeTraversalExpr>();
        // The visitor sees the traversal before anything found in its source, which is named one
        // step deeper.
        visitor_.OnRelativeTraversal(name.Text(), e, scope_);
        Walk(name.Child("_source"), e.source);
        return;
      }
      case hcl::ExprKind::kObjectConsKey:
        Walk(name.Child("_wrapped"), expr->As<hcl::ObjectConsKeyExpr>()->wrapped);
        return;
      case hcl::ExprKind::kSplat: {
        const auto& e = *expr->As<hcl::SplatExpr>();
        Walk(name.Child("_source"), e.source);
        Walk(name.Child("_each"), e.each);
        return;
      }
      case hcl::ExprKind::kTemplateJoin:
        Walk(name.Child("_tuple"), expr->As<hcl::TemplateJoinExpr>()->tuple);
        return;
      case hcl::ExprKind::kLiteralValue:
      case hcl::ExprKind::kAnonSymbol:
        return;
    }
  }

 private:
  void WalkFunctionCall(const PathName& name, const hcl::FunctionCallExpr& call) {
    visitor_.OnFunctionCall(name.Text(), call);
    for (size_t i = 0; i < call.args().size(); ++i) {
      // The call itself is reported under the plain name and its arguments below it: for `vpc_id =
      // try(a, b)`, `a` is named `vpc_id_try_arg_0` and `b` `vpc_id_try_arg_1`.
      Walk(PathName{&name, "_", call.name, "_arg_", i}, call.args()[i]);
    }
  }

  // An item whose key is a constant string is named by that key and its key is not walked;
  // any other key is walked (as an object key) and both are named by the item's position.
  void WalkObject(const PathName& name, const hcl::ObjectConsExpr& object) {
    for (size_t i = 0; i < object.items().size(); ++i) {
      const hcl::ObjectConsItem& item = object.items()[i];
      std::optional<std::string> key = item.key ? ConstantObjectKey(*item.key) : std::nullopt;
      if (key) {
        // `{ Name = a }` under `tags` names `a` `tags_Name`. The view into `key` stays valid
        // because the walk ends before `key` does.
        Walk(PathName{&name, "_", *key, {}, {}}, item.value);
        continue;
      }
      bool was_in_key = scope_.in_object_key;
      scope_.in_object_key = true;
      Walk(name.Indexed("_key_", i), item.key);
      // Restored rather than cleared, since this object may itself sit inside the key of an outer
      // one, where the flag must stay set.
      scope_.in_object_key = was_in_key;
      Walk(name.Indexed("_value_", i), item.value);
    }
  }

  // The collection is evaluated outside the for expression's scope; the key, value and
  // condition see its symbols.
  void WalkFor(const PathName& name, const hcl::ForExpr& e) {
    Walk(name.Child("_coll"), e.coll_expr);
    // Nested walks restore the list too, so cutting it back to this size drops exactly the names
    // added here and keeps an outer symbol of the same name.
    size_t bound_before = scope_.bound_names.size();
    if (!e.key_var.empty()) scope_.bound_names.push_back(e.key_var);
    if (!e.val_var.empty()) scope_.bound_names.push_back(e.val_var);
    Walk(name.Child("_key"), e.key_expr);
    Walk(name.Child("_value"), e.val_expr);
    Walk(name.Child("_cond"), e.cond_expr);
    scope_.bound_names.resize(bound_before);
  }

  ExpressionVisitor& visitor_;
  WalkScope scope_;
};

}  // namespace

void WalkNamedExpression(const std::string& name, const hcl::Expr* expr,
                         ExpressionVisitor& visitor) {
  // The root holds only a view of `name`, which the caller's string keeps alive for the whole
  // walk.
  NamedWalk(visitor).Walk(PathName{nullptr, name, {}, {}, {}}, expr);
}

// Tries the key's literal name first, then a wrapped expression that is a constant string. An
// empty result means the key must be walked; otherwise the text is an owned copy.
std::optional<std::string> ConstantObjectKey(const hcl::ObjectConsKeyExpr& key) {
  if (std::optional<std::string_view> name = key.LiteralName()) return std::string(*name);
  if (!key.wrapped) return std::nullopt;
  return hcl::ConstantString(*key.wrapped);
}

}  // namespace kelvane::analyzer
