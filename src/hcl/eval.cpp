/*
 * Evaluates an expression tree to a value, with no variables or functions from outside the
 * expression. Evaluator::Eval picks a handler by node kind, and the handlers call Eval again for
 * their children. A handler that fails adds an error and mostly gives an unknown value, which the
 * enclosing operations pass on without a second error. Two pieces of state serve name lookup: the
 * chain of scopes that for expressions open, and the stack of items that splats bind.
 * EvaluateConstant starts each evaluation with both empty.
 */
#include "hcl/eval.hpp"

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/strings.hpp"
#include "hcl/number_ops.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

enum class Want : unsigned char { kNumber, kBool, kString };

// HCL's conversion of an operand to the type an operator or a template needs; the error text
// follows HCL's conversion messages ("number required", "a number is required", ...).
std::expected<Value, std::string> Convert(const Value& v, Want want) {
  // Null and unknown values come back unconverted and count as success. Callers must therefore
  // test IsNull and IsKnown before they read the result as the wanted type.
  if (v.IsNull() || !v.IsKnown()) return v;
  switch (want) {
    case Want::kString:
      if (v.IsString()) return v;
      if (auto s = PrimitiveToString(v)) return Value::String(std::move(*s));
      return std::unexpected(std::string("string required"));
    case Want::kNumber:
      if (v.IsNumber()) return v;
      if (v.IsString()) {
        if (auto n = Number::Parse(v.AsString())) return Value::FromNumber(std::move(*n));
        // The wording tells two failures apart: a string that does not parse gives "a number is
        // required", while a value of another type, such as a bool, gives "number required".
        return std::unexpected(std::string("a number is required"));
      }
      return std::unexpected(std::string("number required"));
    case Want::kBool:
      if (v.IsBool()) return v;
      if (v.IsString()) {
        // Just these two exact spellings convert; "True" or "1" is an error.
        if (v.AsString() == "true") return Value::Bool(true);
        if (v.AsString() == "false") return Value::Bool(false);
        return std::unexpected(std::string("a bool is required"));
      }
      return std::unexpected(std::string("bool required"));
  }
  return std::unexpected(std::string("unsupported conversion"));
}

// Normalises the joined text as a whole, because pieces that are each in NFC can still combine
// where they meet: "e" followed by a piece starting with U+0301 becomes a single "é".
Value NormalizedString(std::string s) { return Value::String(NormalizeNfc(std::move(s))); }

// HCL's == on two values: nullopt when the answer is unknown. Once both are wholly known it is
// structural equality (numbers are normalised, so equal numbers have equal representations).
std::optional<bool> ValuesEqual(const Value& a, const Value& b) {
  // One unknown value nested anywhere leaves the answer open, even if other parts of the two
  // values already differ.
  if (!a.IsWhollyKnown() || !b.IsWhollyKnown()) return std::nullopt;
  return a == b;
}

bool IsPrimitive(const Value& v) { return v.IsBool() || v.IsNumber() || v.IsString(); }

// Brings the two results of a conditional to one type, as HCL's type unification does: a
// string with a number or bool makes both strings, tuples of one length and objects of one set
// of attributes unify element by element; null and unknown take the other side's type.
std::optional<std::pair<Value, Value>> Unify(const Value& a, const Value& b) {
  // This has to come first: null and unknown pair with anything and are returned as they are, so
  // the kind tests below see just known, non-null values.
  if (a.IsNull() || b.IsNull() || !a.IsKnown() || !b.IsKnown()) return std::pair{a, b};
  if (IsPrimitive(a) && IsPrimitive(b)) {
    if (a.kind() == b.kind()) return std::pair{a, b};
    // A number and a bool have no common type; it takes a string on one side to turn the other
    // into text.
    if (!a.IsString() && !b.IsString()) return std::nullopt;
    // Both values are primitives here, so each has a text form to dereference. The pair 1 and "a"
    // becomes "1" and "a".
    return std::pair{Value::String(*PrimitiveToString(a)), Value::String(*PrimitiveToString(b))};
  }
  if (a.IsList() && b.IsList()) {
    const auto& x = a.AsList();
    const auto& y = b.AsList();
    if (x.size() != y.size()) return std::nullopt;
    Value::List ux, uy;
    // Each position is unified on its own, so [1, "a"] and ["x", true] become ["1", "a"] and ["x",
    // "true"]. One position without a common type fails the whole pair.
    for (std::size_t i = 0; i < x.size(); ++i) {
      auto u = Unify(x[i], y[i]);
      if (!u) return std::nullopt;
      ux.push_back(std::move(u->first));
      uy.push_back(std::move(u->second));
    }
    return std::pair{Value::FromList(std::move(ux)), Value::FromList(std::move(uy))};
  }
  if (a.IsObject() && b.IsObject()) {
    const auto& x = a.AsObject();
    const auto& y = b.AsObject();
    if (x.size() != y.size()) return std::nullopt;
    Value::Object ux, uy;
    // The two objects are walked in step, which relies on both giving their attributes in the same
    // order; the first differing name then shows that the sets differ. The size check above keeps
    // yi within range.
    for (auto xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
      if (xi->first != yi->first) return std::nullopt;
      auto u = Unify(xi->second, yi->second);
      if (!u) return std::nullopt;
      ux.emplace(xi->first, std::move(u->first));
      uy.emplace(yi->first, std::move(u->second));
    }
    return std::pair{Value::FromObject(std::move(ux)), Value::FromObject(std::move(uy))};
  }
  // What is left is a mix of shapes, such as a primitive with a tuple or a tuple with an object.
  return std::nullopt;
}

// The variables of the enclosing for expressions.
struct Scope {
  // The next scope outwards, not owned; null ends the chain. EvalFor holds each scope as a local
  // variable, so the link is valid just while that for expression is being evaluated.
  const Scope* parent = nullptr;
  std::map<std::string, Value, std::less<>> vars;

  // Looks from the innermost scope outwards, so an inner variable hides an outer one of the same
  // name. The pointer leads into the scope's map, and the next Bind of that variable overwrites
  // the value behind it.
  const Value* Find(std::string_view name) const {
    for (const Scope* s = this; s != nullptr; s = s->parent) {
      auto it = s->vars.find(name);
      if (it != s->vars.end()) return &it->second;
    }
    return nullptr;
  }
};

// Holds the lookup state for one walk over an expression tree. Diagnostics are passed along as a
// parameter instead of being a member, so that a handler can collect a child's messages in a local
// list, test them, and then decide whether to pass them on.
class Evaluator {
 public:
  // An unknown result may mean an error or just a value that cannot be determined; the diagnostics
  // tell which.
  Value Eval(const Expr& e, Diagnostics& diags) {
    switch (e.kind()) {
      case ExprKind::kLiteralValue:
        return e.As<LiteralValueExpr>()->value();
      case ExprKind::kScopeTraversal:
        return EvalScopeTraversal(*e.As<ScopeTraversalExpr>(), diags);
      case ExprKind::kRelativeTraversal: {
        const auto& rel = *e.As<RelativeTraversalExpr>();
        Value source = Eval(*rel.source, diags);
        // The source is an expression of its own and already evaluated, so the steps apply from
        // index 0.
        return Traverse(std::move(source), rel.traversal(), 0, diags);
      }
      case ExprKind::kIndex: {
        const auto& index = *e.As<IndexExpr>();
        Value collection = Eval(*index.collection, diags);
        // The key is evaluated even if the collection failed, so errors from both are reported.
        Value key = Eval(*index.key, diags);
        return Index(collection, key, index.bracket_range, diags);
      }
      case ExprKind::kSplat:
        return EvalSplat(*e.As<SplatExpr>(), diags);
      case ExprKind::kAnonSymbol:
        return EvalAnonSymbol(*e.As<AnonSymbolExpr>());
      case ExprKind::kFunctionCall:
        // The arguments are not evaluated, so a call gives this one error whatever they contain.
        diags.AddError("Function calls not allowed", "Functions may not be called here.",
                       e.range());
        return Value::Unknown();
      case ExprKind::kConditional:
        return EvalConditional(*e.As<ConditionalExpr>(), diags);
      case ExprKind::kUnaryOp:
        return EvalUnary(*e.As<UnaryOpExpr>(), diags);
      case ExprKind::kBinaryOp:
        return EvalBinary(*e.As<BinaryOpExpr>(), diags);
      case ExprKind::kTupleCons: {
        Value::List items;
        for (const ExprPtr& item : e.As<TupleConsExpr>()->exprs())
          items.push_back(Eval(*item, diags));
        // An item that failed stays in place as an unknown value, so the tuple keeps its length
        // and the positions of the other items.
        return Value::FromList(std::move(items));
      }
      case ExprKind::kObjectCons:
        return EvalObject(*e.As<ObjectConsExpr>(), diags);
      case ExprKind::kObjectConsKey:
        return EvalObjectKey(*e.As<ObjectConsKeyExpr>(), diags);
      case ExprKind::kFor:
        return EvalFor(*e.As<ForExpr>(), diags);
      case ExprKind::kTemplate:
        return EvalTemplate(*e.As<TemplateExpr>(), diags);
      case ExprKind::kTemplateJoin:
        return EvalTemplateJoin(*e.As<TemplateJoinExpr>(), diags);
      case ExprKind::kTemplateWrap:
        return Eval(*e.As<TemplateWrapExpr>()->wrapped, diags);
      case ExprKind::kParentheses:
        return Eval(*e.As<ParenthesesExpr>()->expression, diags);
    }
    return Value::Unknown();
  }

 private:
  Value EvalScopeTraversal(const ScopeTraversalExpr& e, Diagnostics& diags) {
    const Traversal t = e.traversal();
    if (t.empty()) return Value::Unknown();
    const TraversalStep& root = t.front();
    // There is no scope outside for expressions, hence a message of its own. A lone `a` gives
    // "Variables not allowed", while `a` in the body of a for expression that does not define it
    // gives "Unknown variable".
    if (scope_ == nullptr) {
      diags.AddError("Variables not allowed", "Variables may not be used here.", root.range());
      return Value::Unknown();
    }
    const Value* found = scope_->Find(root.name());
    if (found == nullptr) {
      diags.AddError("Unknown variable",
                     fmt::format("There is no variable named {}.", base::Quote(root.name())),
                     root.range());
      return Value::Unknown();
    }
    // Step 0 is the variable name just looked up, so the remaining steps start at 1.
    return Traverse(*found, t, 1, diags);
  }

  // Applies the steps from index `from` on, each to the result of the one before, and stops at the
  // first that fails.
  Value Traverse(Value current, const Traversal& t, std::size_t from, Diagnostics& diags) {
    for (std::size_t i = from; i < t.size(); ++i) {
      const TraversalStep& step = t[i];
      // A list for this step alone: `diags` may already hold errors from elsewhere, and testing it
      // would make a good step look failed.
      Diagnostics step_diags;
      if (step.IsAttr()) {
        current = GetAttr(current, step.name(), step.range(), step_diags);
      } else if (step.IsIndex()) {
        current = Index(current, step.key(), step.range(), step_diags);
      }
      bool failed = step_diags.HasErrors();
      diags.Append(step_diags);
      if (failed) return Value::Unknown();
    }
    return current;
  }

  static Value GetAttr(const Value& obj, std::string_view name, const Range& range,
                       Diagnostics& diags) {
    // Null is tested before unknown and before the type, so it gets its own message instead of the
    // general one about unsupported attributes.
    if (obj.IsNull()) {
      diags.AddError("Attempt to get attribute from null value",
                     "This value is null, so it does not have any attributes.", range);
      return Value::Unknown();
    }
    if (!obj.IsKnown()) return Value::Unknown();
    if (!obj.IsObject()) {
      diags.AddError("Unsupported attribute", "This value does not have any attributes.", range);
      return Value::Unknown();
    }
    const auto& attrs = obj.AsObject();
    auto it = attrs.find(name);
    if (it == attrs.end()) {
      diags.AddError(
          "Unsupported attribute",
          fmt::format("This object does not have an attribute named {}.", base::Quote(name)),
          range);
      return Value::Unknown();
    }
    return it->second;
  }

  // Looks up one element or attribute; both index expressions and index steps of a traversal end
  // up here.
  static Value Index(const Value& collection, const Value& key, const Range& range,
                     Diagnostics& diags) {
    constexpr const char* kInvalid = "Invalid index";
    constexpr const char* kNoElement =
        "The given key does not identify an element in this collection value";
    if (collection.IsNull()) {
      diags.AddError("Attempt to index null value",
                     "This value is null, so it does not have any indices.", range);
      return Value::Unknown();
    }
    // This comes before the test for unknown values, so a null key is an error even when the
    // collection is unknown.
    if (key.IsNull()) {
      diags.AddError(kInvalid, "Can't use a null value as an indexing key.", range);
      return Value::Unknown();
    }
    if (!collection.IsKnown() || !key.IsKnown()) return Value::Unknown();
    if (collection.IsList()) {
      // The conversion lets a string holding a number index a tuple, so "1" selects the same
      // element as 1.
      auto k = Convert(key, Want::kNumber);
      if (!k) {
        diags.AddError(kInvalid, fmt::format("{}: {}.", kNoElement, k.error()), range);
        return Value::Unknown();
      }
      const Number& n = k->AsNumber();
      if (!n.IsInteger()) {
        diags.AddError(kInvalid,
                       fmt::format("{}: indexing a sequence requires a whole number, but the "
                                   "given index ({}) has a fractional part.",
                                   kNoElement, n.String()),
                       range);
        return Value::Unknown();
      }
      auto i = n.ToInt64();
      const auto& items = collection.AsList();
      // Negative values are ruled out before the cast, which would turn them into huge unsigned
      // numbers. With three items, 0 to 2 pass, while 3 and -1 are errors.
      if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= items.size()) {
        diags.AddError(kInvalid, fmt::format("{}.", kNoElement), range);
        return Value::Unknown();
      }
      return items[static_cast<std::size_t>(*i)];
    }
    if (collection.IsObject()) {
      // A number key is turned into text first, so 1 finds an attribute named "1" if there is one.
      auto k = Convert(key, Want::kString);
      if (!k) {
        diags.AddError(kInvalid, fmt::format("{}: {}.", kNoElement, k.error()), range);
        return Value::Unknown();
      }
      const auto& attrs = collection.AsObject();
      auto it = attrs.find(k->AsString());
      if (it == attrs.end()) {
        // The hint goes by the key as given, not the converted one, which is a string by now.
        const char* hint = key.IsNumber() ? " An object only supports looking up attributes by "
                                            "name, not by numeric index."
                                          : "";
        diags.AddError(kInvalid, fmt::format("{}.{}", kNoElement, hint), range);
        return Value::Unknown();
      }
      return it->second;
    }
    diags.AddError(kInvalid, "This value does not have any indices.", range);
    return Value::Unknown();
  }

  Value EvalSplat(const SplatExpr& e, Diagnostics& diags) {
    // Kept apart from `diags` so that just a failure of the source, not an earlier error, stops
    // the splat.
    Diagnostics source_diags;
    Value source = Eval(*e.source, source_diags);
    bool failed = source_diags.HasErrors();
    diags.Append(source_diags);
    if (failed || !source.IsKnown()) return Value::Unknown();
    // A splat over something that is not a sequence treats it as a one-element tuple, and null as
    // an empty one.
    if (source.IsNull()) return Value::FromList({});
    // An object is wrapped whole and not split into its attributes; likewise a source of 5 is
    // handled as [5].
    Value::List items = source.IsList() ? source.AsList() : Value::List{source};
    Value::List out;
    out.reserve(items.size());
    for (const Value& item : items) {
      // While `each` is evaluated, the splat's symbol stands for the current item. Push and pop
      // must stay paired, or an outer splat would find a leftover binding. An item that fails
      // leaves an unknown value in its place and the others are still evaluated.
      anon_.emplace_back(e.item, item);
      out.push_back(Eval(*e.each, diags));
      anon_.pop_back();
    }
    return Value::FromList(std::move(out));
  }

  // Symbols are matched by the address of their node, so nested splats do not mix up their items.
  // The search runs from the latest binding backwards, and a symbol that no splat has bound is
  // unknown.
  Value EvalAnonSymbol(const AnonSymbolExpr& e) const {
    for (auto it = anon_.rbegin(); it != anon_.rend(); ++it) {
      if (it->first == &e) return it->second;
    }
    return Value::Unknown();
  }

  // Evaluates both branches and unifies their types before it looks at the condition, so `true ? 1
  // : [2]` is an error although the second branch would not be chosen. A branch that failed is
  // unknown, which unifies with anything, so its errors wait in its own list.
  Value EvalConditional(const ConditionalExpr& e, Diagnostics& diags) {
    Diagnostics true_diags, false_diags;
    Value true_result = Eval(*e.true_result, true_diags);
    Value false_result = Eval(*e.false_result, false_diags);
    auto unified = Unify(true_result, false_result);
    if (!unified) {
      diags.AddError("Inconsistent conditional result types",
                     fmt::format("The true and false result expressions must have consistent "
                                 "types. The given expressions are {} and {}, respectively.",
                                 FriendlyTypeName(true_result), FriendlyTypeName(false_result)),
                     RangeBetween(e.true_result->range(), e.false_result->range()), e.range());
      return Value::Unknown();
    }
    Value condition = Eval(*e.condition, diags);
    if (condition.IsNull()) {
      diags.AddError("Null condition",
                     "The condition value is null. Conditions must either be true or false.",
                     e.condition->range(), e.range());
      return Value::Unknown();
    }
    if (!condition.IsKnown()) return Value::Unknown();
    // The strings "true" and "false" are accepted as conditions too, while a number is an error.
    auto as_bool = Convert(condition, Want::kBool);
    if (!as_bool) {
      diags.AddError("Incorrect condition type", "The condition expression must be of type bool.",
                     e.condition->range(), e.range());
      return Value::Unknown();
    }
    // Only the chosen branch reports its diagnostics.
    if (as_bool->AsBool()) {
      diags.Append(true_diags);
      // The unified value is returned, not the branch's own: `true ? 1 : "a"` gives the string
      // "1".
      return std::move(unified->first);
    }
    diags.Append(false_diags);
    return std::move(unified->second);
  }

  // Converts the operand to the type the operator needs, a number for negation and a bool
  // otherwise, and applies the operator just to a known, non-null value.
  Value EvalUnary(const UnaryOpExpr& e, Diagnostics& diags) {
    Diagnostics local;
    Value given = Eval(*e.val, local);
    auto operand = Convert(given, e.op == Operation::kNegate ? Want::kNumber : Want::kBool);
    if (!operand) {
      local.AddError("Invalid operand",
                     fmt::format("Unsuitable value for unary operand: {}.", operand.error()),
                     e.val->range(), e.range());
    }
    // A failed conversion has put an error into `local`, so past this test `operand` holds a value
    // and may be dereferenced.
    bool failed = local.HasErrors();
    diags.Append(local);
    if (failed) return Value::Unknown();
    // Convert lets null through, so it has to be caught before AsNumber or AsBool.
    if (operand->IsNull()) {
      diags.AddError("Operation failed", "Error during operation: argument must not be null.",
                     e.range());
      return Value::Unknown();
    }
    if (!operand->IsKnown()) return Value::Unknown();
    if (e.op == Operation::kNegate) return Value::FromNumber(Negate(operand->AsNumber()));
    return Value::Bool(!operand->AsBool());
  }

  // Evaluates both sides whatever the operator. The logical operators do not stop early, so errors
  // on the right are reported even after a false on the left of "and", and `false` with an unknown
  // value gives unknown.
  Value EvalBinary(const BinaryOpExpr& e, Diagnostics& diags) {
    Diagnostics local;
    Value lhs = Eval(*e.lhs, local);
    Value rhs = Eval(*e.rhs, local);
    // Equality leaves before the conversions below: it takes operands of any type as they are, and
    // a null operand is not an error here.
    if (e.op == Operation::kEqual || e.op == Operation::kNotEqual) {
      diags.Append(local);
      if (local.HasErrors()) return Value::Unknown();
      auto equal = ValuesEqual(lhs, rhs);
      if (!equal) return Value::Unknown();
      return Value::Bool(e.op == Operation::kEqual ? *equal : !*equal);
    }
    bool logical = e.op == Operation::kLogicalAnd || e.op == Operation::kLogicalOr;
    // Ordering needs numbers just as arithmetic does, so `"a" < "b"` is an invalid operand on both
    // sides.
    Want want = logical ? Want::kBool : Want::kNumber;
    auto left = Convert(lhs, want);
    if (!left) {
      local.AddError("Invalid operand",
                     fmt::format("Unsuitable value for left operand: {}.", left.error()),
                     e.lhs->range(), e.range());
    }
    // The right side is converted even if the left failed, so that one evaluation reports both.
    auto right = Convert(rhs, want);
    if (!right) {
      local.AddError("Invalid operand",
                     fmt::format("Unsuitable value for right operand: {}.", right.error()),
                     e.rhs->range(), e.range());
    }
    bool failed = local.HasErrors();
    diags.Append(local);
    if (failed) return Value::Unknown();
    // As in EvalUnary, conversion lets null and unknown pass. Null is tested first, so null with
    // an unknown operand is an error and not unknown.
    if (left->IsNull() || right->IsNull()) {
      diags.AddError("Operation failed", "Error during operation: argument must not be null.",
                     e.range());
      return Value::Unknown();
    }
    if (!left->IsKnown() || !right->IsKnown()) return Value::Unknown();
    if (logical) {
      bool a = left->AsBool(), b = right->AsBool();
      return Value::Bool(e.op == Operation::kLogicalAnd ? (a && b) : (a || b));
    }
    const Number& a = left->AsNumber();
    const Number& b = right->AsNumber();
    // Comparisons return straight from the switch; arithmetic stores its outcome here and shares
    // the error check below. The initial number is just a placeholder that each arithmetic case
    // overwrites.
    Result<Number> result = Number();
    switch (e.op) {
      case Operation::kGreaterThan:
        return Value::Bool(a > b);
      case Operation::kGreaterThanOrEqual:
        return Value::Bool(a >= b);
      case Operation::kLessThan:
        return Value::Bool(a < b);
      case Operation::kLessThanOrEqual:
        return Value::Bool(a <= b);
      case Operation::kAdd:
        result = Add(a, b);
        break;
      case Operation::kSubtract:
        result = Subtract(a, b);
        break;
      case Operation::kMultiply:
        result = Multiply(a, b);
        break;
      case Operation::kDivide:
        result = Divide(a, b);
        break;
      case Operation::kModulo:
        result = Modulo(a, b);
        break;
      default:
        return Value::Unknown();
    }
    if (!result) {
      diags.AddError("Operation failed",
                     fmt::format("Error during operation: {}.", result.error().What()), e.range());
      return Value::Unknown();
    }
    return Value::FromNumber(std::move(*result));
  }

  // Goes on after a bad key so that the errors of all items are reported. One unusable key makes
  // the whole object unknown, since its set of attributes can then not be told; an unknown value
  // under a good key is simply stored.
  Value EvalObject(const ObjectConsExpr& e, Diagnostics& diags) {
    Value::Object attrs;
    bool known = true;
    for (const ObjectConsItem& item : e.items()) {
      Value key = Eval(*item.key, diags);
      // Evaluated before the key is checked, so errors in the value are reported even when the
      // item is dropped.
      Value value = Eval(*item.value, diags);
      if (key.IsNull()) {
        diags.AddError("Null value as key", "Can't use a null value as a key.",
                       item.value->range());
        known = false;
        continue;
      }
      auto as_string = Convert(key, Want::kString);
      if (!as_string) {
        diags.AddError("Incorrect key type",
                       fmt::format("Can't use this value as a key: {}.", as_string.error()),
                       item.key->range());
        known = false;
        continue;
      }
      // No error is added: if the key failed to evaluate, that has been reported already.
      if (!as_string->IsKnown()) {
        known = false;
        continue;
      }
      // A repeated key replaces the earlier value, so `{a = 1, a = 2}` gives a = 2. ForObject
      // treats the same case as an error.
      attrs.insert_or_assign(as_string->AsString(), std::move(value));
    }
    if (!known) return Value::Unknown();
    return Value::FromObject(std::move(attrs));
  }

  // A bare name used as a key stands for itself and is not looked up: `{a = 1}` has the attribute
  // "a" whether or not a variable `a` exists. With force_non_literal() set, both tests are skipped
  // and the wrapped expression is evaluated like any other.
  Value EvalObjectKey(const ObjectConsKeyExpr& e, Diagnostics& diags) {
    if (!e.force_non_literal()) {
      // A bare dotted name could be meant as a reference or as a name with dots: neither is
      // guessed.
      if (const auto* t = e.wrapped->As<ScopeTraversalExpr>(); t && t->traversal().size() > 1) {
        diags.AddError("Ambiguous attribute key",
                       "If this expression is intended to be a reference, wrap it in "
                       "parentheses. If it's instead intended as a literal name containing "
                       "periods, wrap it in quotes to create a string literal.",
                       e.range());
        return Value::Unknown();
      }
      // Keys without a literal name fall through and are evaluated as expressions.
      if (auto name = e.LiteralName()) return Value::String(std::string(*name));
    }
    return Eval(*e.wrapped, diags);
  }

  // The elements of a for expression's collection with their keys (index or attribute name);
  // nullopt (with a diagnostic unless unknown) when it cannot be iterated.
  std::optional<std::vector<std::pair<Value, Value>>> ForElements(const ForExpr& e,
                                                                  Diagnostics& diags) {
    Value collection = Eval(*e.coll_expr, diags);
    if (collection.IsNull()) {
      diags.AddError("Iteration over null value",
                     "A null value cannot be used as the collection in a 'for' expression.",
                     e.coll_expr->range(), e.range());
      return std::nullopt;
    }
    if (!collection.IsKnown()) return std::nullopt;
    std::vector<std::pair<Value, Value>> elements;
    if (collection.IsList()) {
      const auto& items = collection.AsList();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // Tuple elements are keyed by position from 0, so ["a", "b"] gives the pairs (0, "a") and
        // (1, "b"). Objects give their attribute names instead.
        elements.emplace_back(Value::FromNumber(Number::FromUint64(i)), items[i]);
      }
      return elements;
    }
    if (collection.IsObject()) {
      for (const auto& [k, v] : collection.AsObject()) elements.emplace_back(Value::String(k), v);
      return elements;
    }
    diags.AddError("Iteration over non-iterable value",
                   fmt::format("A value of type {} cannot be used as the collection in a 'for' "
                               "expression.",
                               FriendlyTypeName(collection)),
                   e.coll_expr->range(), e.range());
    return std::nullopt;
  }

  // The outcome of an 'if' clause for one element. kUnknown also covers a null or wrongly typed
  // clause, so callers give up the result in those cases as well.
  enum class Include : unsigned char { kYes, kNo, kUnknown };

  // Callers pass `report` as false once an earlier element has made the result unknown, so a
  // clause that is invalid for each element is not reported again and again. Errors from
  // evaluating the clause itself are added regardless.
  Include EvalForCondition(const ForExpr& e, bool report, Diagnostics& diags) {
    if (!e.cond_expr) return Include::kYes;
    Value raw = Eval(*e.cond_expr, diags);
    if (raw.IsNull()) {
      if (report) {
        diags.AddError("Invalid 'for' condition", "The value of the 'if' clause must not be null.",
                       e.cond_expr->range(), e.range());
      }
      return Include::kUnknown;
    }
    auto include = Convert(raw, Want::kBool);
    if (!include) {
      if (report) {
        diags.AddError("Invalid 'for' condition",
                       fmt::format("The 'if' clause value is invalid: {}.", include.error()),
                       e.cond_expr->range(), e.range());
      }
      return Include::kUnknown;
    }
    if (!include->IsKnown()) return Include::kUnknown;
    return include->AsBool() ? Include::kYes : Include::kNo;
  }

  Value EvalFor(const ForExpr& e, Diagnostics& diags) {
    // The collection is evaluated before the new scope is in force, so it cannot refer to the
    // loop's own variables.
    auto elements = ForElements(e, diags);
    if (!elements) return Value::Unknown();
    Scope child{scope_, {}};
    const Scope* saved = scope_;
    // The helpers write the variables through `child`, and lookups read them through scope_. The
    // old pointer must be put back before returning, because `child` ends with this call.
    scope_ = &child;
    Value result =
        e.key_expr ? ForObject(e, *elements, child, diags) : ForTuple(e, *elements, child, diags);
    scope_ = saved;
    return result;
  }

  // One scope serves all elements, so the variables are assigned anew for each; a plain insert
  // would keep the first element's values. The value is bound last and wins if both variables have
  // the same name.
  static void Bind(const ForExpr& e, Scope& scope, const std::pair<Value, Value>& element) {
    if (!e.key_var.empty()) scope.vars.insert_or_assign(std::string(e.key_var), element.first);
    scope.vars.insert_or_assign(std::string(e.val_var), element.second);
  }

  // Builds the tuple form. An undecided 'if' clause makes the length uncertain, so the whole
  // result becomes unknown; an element whose value is unknown is kept as an item.
  Value ForTuple(const ForExpr& e, const std::vector<std::pair<Value, Value>>& elements,
                 Scope& scope, Diagnostics& diags) {
    Value::List out;
    bool known = true;
    for (const auto& element : elements) {
      Bind(e, scope, element);
      Include include = EvalForCondition(e, known, diags);
      // The loop goes on although `out` will be thrown away, so that errors in later elements are
      // still found.
      if (include == Include::kUnknown) known = false;
      if (include != Include::kYes) continue;
      out.push_back(Eval(*e.val_expr, diags));
    }
    if (!known) return Value::Unknown();
    return Value::FromList(std::move(out));
  }

  Value ForObject(const ForExpr& e, const std::vector<std::pair<Value, Value>>& elements,
                  Scope& scope, Diagnostics& diags) {
    Value::Object out;
    // Filled just in the grouping form: the values of each key, in the order of the elements.
    std::map<std::string, Value::List, std::less<>> groups;
    bool known = true;
    for (const auto& element : elements) {
      Bind(e, scope, element);
      Include include = EvalForCondition(e, known, diags);
      if (include == Include::kUnknown) known = false;
      if (include != Include::kYes) continue;
      Value raw_key = Eval(*e.key_expr, diags);
      if (raw_key.IsNull()) {
        // Reported just while the result is still known, to avoid the same message for each
        // element.
        if (known) {
          diags.AddError("Invalid object key",
                         "Key expression in 'for' expression must not produce a null value.",
                         e.key_expr->range(), e.range());
        }
        known = false;
        continue;
      }
      if (!raw_key.IsKnown()) {
        known = false;
        continue;
      }
      auto key = Convert(raw_key, Want::kString);
      if (!key) {
        if (known) {
          diags.AddError(
              "Invalid object key",
              fmt::format("The key expression produced an invalid result: {}.", key.error()),
              e.key_expr->range(), e.range());
        }
        known = false;
        continue;
      }
      // Evaluated after the key has passed its checks, so an element with an unusable key adds no
      // errors from its value.
      Value value = Eval(*e.val_expr, diags);
      const std::string& k = key->AsString();
      if (e.group) {
        groups[k].push_back(std::move(value));
      } else if (out.contains(k)) {
        // Unlike the bad keys above, a duplicate leaves `known` alone: the first value stays and
        // the object is still returned, with the error in `diags`.
        diags.AddError("Duplicate object key",
                       fmt::format("Two different items produced the key {} in this 'for' "
                                   "expression. If duplicates are expected, use the ellipsis "
                                   "(...) after the value expression to enable grouping by key.",
                                   base::Quote(k)),
                       e.key_expr->range(), e.range());
      } else {
        out.emplace(k, std::move(value));
      }
    }
    if (!known) return Value::Unknown();
    if (e.group) {
      // In the grouping form `out` is empty until here, so no key can clash. Values 1 and 2 that
      // share the key "a" become a = [1, 2].
      for (auto& [k, items] : groups) out.emplace(k, Value::FromList(std::move(items)));
    }
    return Value::FromObject(std::move(out));
  }

  // Joins the text of all parts, with numbers and bools converted, so the parts "n=" and 1 give
  // "n=1". A part that is null or has no text form adds an error and is left out, and the
  // remaining parts are still checked; the caller has to look at the diagnostics before using the
  // string.
  Value EvalTemplate(const TemplateExpr& e, Diagnostics& diags) {
    std::string text;
    bool known = true;
    for (const ExprPtr& part : e.parts()) {
      Value v = Eval(*part, diags);
      if (v.IsNull()) {
        diags.AddError("Invalid template interpolation value",
                       "The expression result is null. Cannot include a null value in a string "
                       "template.",
                       part->range(), e.range());
        continue;
      }
      // The text cannot be completed any more, but the loop continues so that errors in later
      // parts are reported.
      if (!v.IsKnown()) {
        known = false;
        continue;
      }
      auto s = Convert(v, Want::kString);
      if (!s) {
        diags.AddError(
            "Invalid template interpolation value",
            fmt::format("Cannot include the given value in a string template: {}.", s.error()),
            part->range(), e.range());
        continue;
      }
      text += s->AsString();
    }
    if (!known) return Value::Unknown();
    return NormalizedString(std::move(text));
  }

  // Joins the items of a tuple into one string, much as EvalTemplate does with its parts.
  Value EvalTemplateJoin(const TemplateJoinExpr& e, Diagnostics& diags) {
    Value tuple = Eval(*e.tuple, diags);
    // Also taken when the tuple expression failed; its errors are in `diags` by now, so none is
    // added.
    if (!tuple.IsKnown() || !tuple.IsList()) return Value::Unknown();
    std::string text;
    for (const Value& item : tuple.AsList()) {
      if (item.IsNull()) {
        diags.AddError("Invalid template interpolation value",
                       "An iteration result is null. Cannot include a null value in a string "
                       "template.",
                       e.range());
        continue;
      }
      // Ends at the first unknown item, so items after it are not checked, whereas EvalTemplate
      // checks its parts to the end.
      if (!item.IsKnown()) return Value::Unknown();
      auto s = Convert(item, Want::kString);
      if (!s) {
        diags.AddError("Invalid template interpolation value",
                       fmt::format("Cannot include one of the interpolation results into the "
                                   "string template: {}.",
                                   s.error()),
                       e.range());
        continue;
      }
      text += s->AsString();
    }
    return NormalizedString(std::move(text));
  }

  // The innermost for scope, not owned; null outside for expressions, which EvalScopeTraversal
  // reports as variables not being allowed.
  const Scope* scope_ = nullptr;
  // A stack of splat symbols with their current items, innermost last. Entries live just while
  // EvalSplat evaluates `each` for that item.
  std::vector<std::pair<const AnonSymbolExpr*, Value>> anon_;
};

}  // namespace

// Uses a new Evaluator per call, so nothing carries over between expressions. The value can be
// unknown or incomplete when there are errors, so check the diagnostics with it.
EvalResult EvaluateConstant(const Expr& expr) {
  EvalResult result;
  Evaluator evaluator;
  result.value = evaluator.Eval(expr, result.diagnostics);
  return result;
}

// Strict on purpose of type: the result must already be a string, so the number 5 gives nullopt
// and not "5". Any diagnostic at all, even a warning, gives nullopt too.
std::optional<std::string> ConstantString(const Expr& expr) {
  EvalResult r = EvaluateConstant(expr);
  if (!r.diagnostics.empty() || !r.value.IsString()) return std::nullopt;
  return r.value.AsString();
}

// The text form used by Convert and Unify, and so by templates, object keys and conditionals.
// Bools give exactly the spellings that Convert accepts back. Kinds not listed have no text form.
std::optional<std::string> PrimitiveToString(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      return value.AsString();
    case Value::Kind::kNumber:
      return value.AsNumber().String();
    case Value::Kind::kBool:
      return std::string(value.AsBool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Type names for error messages; a list is called "tuple" there. The views point to string
// literals, so they stay valid after the value is gone.
std::string_view FriendlyTypeName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kList:
      return "tuple";
    case Value::Kind::kObject:
      return "object";
    default:
      return "dynamic";
  }
}

}  // namespace kelvane::hcl
