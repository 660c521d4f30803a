#pragma once

// The syntax tree of the HCL native syntax.
//
// ParseConfig (parser.hpp) turns a file into a File: its bytes and its top-level Body. A Body
// holds Attributes (name = expression; in source order, also found by name or in name order) and
// Blocks (type word, labels, nested Body; in source order). Expressions are nodes derived from
// Expr, one class per kind (LiteralValueExpr, ScopeTraversalExpr, ...); `kind()` tells which, and
// `As<T>()` downcasts (nullptr when the kind differs), so callers switch on kind() or test with
// As<T>(). Every node carries its source Range (`range()`), and most carry the ranges of their
// punctuation too. Nodes are immutable once parsed and are shared through ExprPtr
// (std::shared_ptr<const Expr>), and a Block holds its Body through a shared pointer, so blocks,
// bodies and expressions can be copied and kept cheaply, independent of the File (the nodes of
// one parse share one memory arena, released with the last of them; nodes built elsewhere
// simply use std::make_shared). Useful
// queries: WalkChildren / Walk (every sub-expression in source order), Variables (the scope
// traversals an expression reads, leaving out for-expression variables), TraversalRange, and
// File::SourceText (the source bytes of a range).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/pos.hpp"
#include "hcl/value.hpp"

namespace kelvane::hcl {

// ---------------------------------------------------------------------------------------------
// Traversals

// The key of an index step. It is held through a pointer so that the far more common name
// steps stay small (a traversal step is 80 bytes rather than 104); it reads as a `const Value&`
// (null when no key was set).
class StepKey {
 public:
  StepKey() = default;
  StepKey(Value key);  // NOLINT: implicit, so that `step.key = value` reads naturally

  const Value& value() const;
  operator const Value&() const { return value(); }  // NOLINT: reads as the Value it holds

 private:
  std::shared_ptr<const Value> key_;
};

// One step of a traversal: the root name, `.name`, `[key]` (also the legacy `.0`), or a splat
// (never produced by the native-syntax parser, which builds SplatExpr nodes instead).
struct TraversalStep {
  enum class Type : unsigned char { kRoot, kAttr, kIndex, kSplat };
  std::string name;  // kRoot and kAttr
  StepKey key;       // kIndex
  Range range;       // kAttr: from the dot to the end of the name; kIndex: `[` to `]`
  Type type = Type::kRoot;

  bool IsRoot() const { return type == Type::kRoot; }
  bool IsAttr() const { return type == Type::kAttr; }
  bool IsIndex() const { return type == Type::kIndex; }
};

using Traversal = std::vector<TraversalStep>;

// The range from the first step to the last (empty range for an empty traversal).
Range TraversalRange(const Traversal& t);
// The root name, or "" when the traversal does not start with a root step.
std::string_view TraversalRootName(const Traversal& t);
// A readable form: `a.b[0]["k"]`.
std::string TraversalString(const Traversal& t);

// ---------------------------------------------------------------------------------------------
// Expressions

enum class ExprKind : unsigned char {
  kLiteralValue,
  kScopeTraversal,
  kRelativeTraversal,
  kIndex,
  kSplat,
  kAnonSymbol,
  kFunctionCall,
  kConditional,
  kUnaryOp,
  kBinaryOp,
  kTupleCons,
  kObjectCons,
  kObjectConsKey,
  kFor,
  kTemplate,
  kTemplateJoin,
  kTemplateWrap,
  kParentheses,
};

// The node class name, e.g. "LiteralValueExpr".
std::string_view ExprKindName(ExprKind kind);

class Expr {
 public:
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;

  ExprKind kind() const { return kind_; }
  // The source range of the whole expression.
  const Range& range() const { return range_; }

  template <typename T>
  const T* As() const {
    return kind_ == T::kKind ? static_cast<const T*>(this) : nullptr;
  }
  template <typename T>
  bool Is() const {
    return kind_ == T::kKind;
  }

 protected:
  Expr(ExprKind kind, Range range) : range_(range), kind_(kind) {}
  // Not virtual, to keep nodes small: nodes are only ever destroyed through the shared_ptr
  // that created them (std::make_shared of the derived class), which knows their real type.
  ~Expr() = default;

 private:
  Range range_;
  ExprKind kind_;
};

using ExprPtr = std::shared_ptr<const Expr>;

enum class Operation : unsigned char {
  kLogicalOr,
  kLogicalAnd,
  kLogicalNot,
  kEqual,
  kNotEqual,
  kGreaterThan,
  kGreaterThanOrEqual,
  kLessThan,
  kLessThanOrEqual,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kNegate,
};

// "LogicalOr", "Add", "Negate", ...
std::string_view OperationName(Operation op);
// The operator as written: "||", "+", "-", ...
std::string_view OperationSymbol(Operation op);

// A literal number, bool or null; also each literal piece of a template (a string).
struct LiteralValueExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kLiteralValue;
  LiteralValueExpr(Value&& v, const Range& r) : Expr(kKind, r), value(std::move(v)) {}
  LiteralValueExpr(const Value& v, const Range& r) : Expr(kKind, r), value(v) {}
  Value value;
};

// A traversal that starts at a variable: `a`, `a.b[0]["k"]`, `a.0`.
struct ScopeTraversalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kScopeTraversal;
  ScopeTraversalExpr(Traversal t, Range r) : Expr(kKind, r), traversal(std::move(t)) {}
  Traversal traversal;
};

// Steps applied to the result of another expression: `f(x).a[0]`.
struct RelativeTraversalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kRelativeTraversal;
  RelativeTraversalExpr(ExprPtr src, Traversal t, Range r)
      : Expr(kKind, r), source(std::move(src)), traversal(std::move(t)) {}
  ExprPtr source;
  Traversal traversal;
};

// `collection[key]` where the key is not a literal.
struct IndexExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kIndex;
  IndexExpr(ExprPtr coll, ExprPtr k, Range r, Range open, Range bracket)
      : Expr(kKind, r),
        collection(std::move(coll)),
        key(std::move(k)),
        open_range(open),
        bracket_range(bracket) {}
  ExprPtr collection;
  ExprPtr key;
  Range open_range;     // the `[`
  Range bracket_range;  // `[` to `]`
};

// The symbol that stands for each element inside a splat's `each` expression.
struct AnonSymbolExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kAnonSymbol;
  explicit AnonSymbolExpr(Range r) : Expr(kKind, r) {}
};

// `source[*].each` or `source.*.each`: `each` is evaluated with `item` bound to every element.
struct SplatExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kSplat;
  SplatExpr(ExprPtr src, ExprPtr e, std::shared_ptr<const AnonSymbolExpr> it, Range r, Range marker)
      : Expr(kKind, r),
        source(std::move(src)),
        each(std::move(e)),
        item(std::move(it)),
        marker_range(marker) {}
  ExprPtr source;
  ExprPtr each;
  std::shared_ptr<const AnonSymbolExpr> item;
  Range marker_range;  // `[*]` or `.*`
};

// `name(args...)`; range() runs from the name to the closing parenthesis.
struct FunctionCallExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kFunctionCall;
  FunctionCallExpr(std::string n, std::vector<ExprPtr> a, bool expand, Range r, Range name_r,
                   Range open, Range close)
      : Expr(kKind, r),
        name(std::move(n)),
        args(std::move(a)),
        expand_final(expand),
        name_range(name_r),
        open_paren_range(open),
        close_paren_range(close) {}
  std::string name;
  std::vector<ExprPtr> args;
  bool expand_final;  // the last argument is followed by `...`
  Range name_range;
  Range open_paren_range;
  Range close_paren_range;
};

// `condition ? true_result : false_result`, also `%{if}...%{else}...%{endif}` in templates.
struct ConditionalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kConditional;
  ConditionalExpr(ExprPtr c, ExprPtr t, ExprPtr f, Range r)
      : Expr(kKind, r),
        condition(std::move(c)),
        true_result(std::move(t)),
        false_result(std::move(f)) {}
  ExprPtr condition;
  ExprPtr true_result;
  ExprPtr false_result;
};

// `-val` or `!val`.
struct UnaryOpExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kUnaryOp;
  UnaryOpExpr(Operation o, ExprPtr v, Range r, Range symbol)
      : Expr(kKind, r), op(o), val(std::move(v)), symbol_range(symbol) {}
  Operation op;
  ExprPtr val;
  Range symbol_range;
};

// `lhs op rhs`.
struct BinaryOpExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kBinaryOp;
  BinaryOpExpr(Operation o, ExprPtr l, ExprPtr rh, Range r)
      : Expr(kKind, r), op(o), lhs(std::move(l)), rhs(std::move(rh)) {}
  Operation op;
  ExprPtr lhs;
  ExprPtr rhs;
};

// `[a, b, ...]`.
struct TupleConsExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTupleCons;
  TupleConsExpr(std::vector<ExprPtr> e, Range r, Range open)
      : Expr(kKind, r), exprs(std::move(e)), open_range(open) {}
  std::vector<ExprPtr> exprs;
  Range open_range;
};

// The key of an object constructor item; range() is the range of `wrapped`.
struct ObjectConsKeyExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kObjectConsKey;
  ObjectConsKeyExpr(ExprPtr w, bool force)
      : Expr(kKind, w->range()), wrapped(std::move(w)), force_non_literal(force) {}
  ExprPtr wrapped;
  bool force_non_literal;  // the key was written in parentheses

  // The key as a bare name (`{ name = 1 }`): the root of a one-step traversal that is not in
  // parentheses; nullopt for any other key.
  std::optional<std::string_view> LiteralName() const;
};

struct ObjectConsItem {
  std::shared_ptr<const ObjectConsKeyExpr> key;
  ExprPtr value;
};

// `{ key = value, ... }`; items in source order, duplicate keys kept.
struct ObjectConsExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kObjectCons;
  ObjectConsExpr(std::vector<ObjectConsItem> i, Range r, Range open)
      : Expr(kKind, r), items(std::move(i)), open_range(open) {}
  std::vector<ObjectConsItem> items;
  Range open_range;
};

// `[for k, v in coll : val if cond]` (key_expr null) or `{for k, v in coll : key => val... if
// cond}`; also the body of a `%{for}` template directive (inside a TemplateJoinExpr).
struct ForExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kFor;
  ForExpr(Range r) : Expr(kKind, r) {}
  std::string key_var;  // "" when there is none
  std::string val_var;
  ExprPtr coll_expr;
  ExprPtr key_expr;  // null for a tuple
  ExprPtr val_expr;
  ExprPtr cond_expr;   // null without `if`
  bool group = false;  // the value is followed by `...`
  Range open_range;
  Range close_range;
};

// A quoted string or heredoc with more than a single interpolation: its parts are literal
// strings and the expressions interpolated between them.
struct TemplateExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplate;
  TemplateExpr(std::vector<ExprPtr> p, Range r) : Expr(kKind, r), parts(std::move(p)) {}
  std::vector<ExprPtr> parts;

  // True when the template is a single literal part (a plain string without interpolation).
  bool IsStringLiteral() const;
};

// A `%{for}` directive: `tuple` is a ForExpr whose results are joined; range() is its range.
struct TemplateJoinExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplateJoin;
  explicit TemplateJoinExpr(std::shared_ptr<const ForExpr> t)
      : Expr(kKind, t->range()), tuple(std::move(t)) {}
  std::shared_ptr<const ForExpr> tuple;
};

// A quoted string or heredoc that is exactly one interpolation: `"${x}"`.
struct TemplateWrapExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplateWrap;
  TemplateWrapExpr(ExprPtr w, Range r) : Expr(kKind, r), wrapped(std::move(w)) {}
  ExprPtr wrapped;
};

// `(expression)`.
struct ParenthesesExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kParentheses;
  ParenthesesExpr(ExprPtr e, Range r) : Expr(kKind, r), expression(std::move(e)) {}
  ExprPtr expression;
};

// Calls `fn` with every direct child expression of `expr`, in source order.
void WalkChildren(const Expr& expr, const std::function<void(const Expr&)>& fn);
// Calls `fn` with `expr` and every expression below it, parents before children, in source
// order. When `fn` returns false the children of that node are skipped.
void Walk(const Expr& expr, const std::function<bool(const Expr&)>& fn);
// The traversals of every ScopeTraversalExpr inside `expr`, in source order, leaving out those
// rooted at the variables of an enclosing for expression and the keys of object constructors
// written as bare names.
std::vector<Traversal> Variables(const Expr& expr);

// ---------------------------------------------------------------------------------------------
// Bodies, attributes, blocks, files

// `name = expr`.
struct Attribute {
  std::string name;
  ExprPtr expr;
  Range src_range;  // from the start of the name to the end of the expression
  Range name_range;
  Range equals_range;
};

struct Body;

// `type "label" label { body }`. A Block is a value; copies share the body.
struct Block {
  std::string type;
  std::vector<std::string> labels;  // decoded, not normalised
  std::shared_ptr<const Body> body;
  Range type_range;
  std::vector<Range> label_ranges;  // quoted labels include their quotes
  Range open_brace_range;
  Range close_brace_range;

  // From the type word to the closing brace.
  Range range() const { return RangeBetween(type_range, close_brace_range); }
  // The header: from the type word to the end of the last label.
  Range DefRange() const;
};

struct Body {
  std::vector<Attribute> attributes;  // source order (a redefined name keeps the first)
  std::vector<Block> blocks;          // source order
  Range src_range;  // a block's body: `{` to `}`; a file's body: first token to end of file
  Range end_range;  // zero-length, at the end of the body

  // Indices into `attributes` in name order; the parser fills it, code that builds a Body by
  // hand calls IndexAttributes() after changing `attributes`.
  std::vector<std::uint32_t> sorted_index;

  // The attribute of that name, or nullptr.
  const Attribute* FindAttribute(std::string_view name) const;
  // The attributes sorted by name (byte order).
  std::vector<const Attribute*> SortedAttributes() const;
  void IndexAttributes();
};

// A parsed file: its bytes (shared, so slices of it can be kept) and its body.
struct File {
  FileName filename;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<const Body> body;

  // The source text of `range` in this file; nullopt when the range lies outside the bytes.
  std::optional<std::string_view> SourceText(const Range& range) const;
};

}  // namespace kelvane::hcl
