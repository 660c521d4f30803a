#pragma once

// The syntax tree of the HCL native syntax.
//
// ParseConfig (parser.hpp) turns a file into a File: its bytes and its top-level Body. A Body
// holds Attributes (name = expression; in source order, also found by name or in name order) and
// Blocks (type word, labels, nested Body; in source order). Expressions are nodes derived from
// Expr, one class per kind (LiteralValueExpr, ScopeTraversalExpr, ...); `kind()` tells which, and
// `As<T>()` downcasts (nullptr when the kind differs), so callers switch on kind() or test with
// As<T>(). Every node carries its source range, and most carry the ranges of their punctuation
// too, as SourceRanges (pos.hpp): byte offsets whose lines and columns are worked out when they
// are asked for (`range()` does, `span()` gives the bytes alone, which is all that cutting source
// text needs). Nodes are immutable once parsed.
//
// The tree is owned by its File: every node, list and decoded name lives in the file's Arena and
// is freed with the File. Nodes refer to each other by plain pointers (ExprPtr is `const Expr*`),
// names (and labels that need no decoding) are views into the file's bytes, and the tree is kept
// compact: a node's source handle and kind share one word, the lists of most nodes (traversal
// steps, template parts, arguments, elements, object items) lie right behind the node, at their
// items' alignment, and are read through accessors (`traversal()`, `parts()`, `args()`, ...),
// traversal steps and block labels are packed into 8 bytes each and read out as small values,
// names and type words that are plain source text are read from the file's bytes through their
// ranges, and the ranges of punctuation are offsets beside the node's own source handle. Blocks,
// attributes and traversals are small values that can be copied freely, but they are only valid
// while their File lives: code that keeps any part of a tree beyond the parse keeps its File (a
// std::shared_ptr<const File>) with it. Useful queries: WalkChildren / Walk (every sub-expression
// in source order), Variables (the scope traversals an expression reads, leaving out
// for-expression variables), TraversalRange, and File::SourceText (the source bytes of a range).

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hcl/arena.hpp"
#include "hcl/pos.hpp"
#include "hcl/value.hpp"

namespace kelvane::hcl {

// ---------------------------------------------------------------------------------------------
// Traversals

// A byte range of the source with one of four forms in the top bits of its offsets (8 bytes):
// how traversal steps and block labels are kept in the tree. An item of form 2 or 3 also keeps
// an entry in the list that follows the items (Kept).
template <typename Form>
struct PackedRange {
  std::uint32_t start_bits;
  std::uint32_t end_bits;

  static PackedRange Of(const SourceRange& range, Form form) {
    const auto bits = static_cast<std::uint32_t>(form);
    return {static_cast<std::uint32_t>(range.start.byte) | ((bits >> 1) << 31),
            static_cast<std::uint32_t>(range.end.byte) | ((bits & 1) << 31)};
  }
  Form form() const { return static_cast<Form>(((start_bits >> 31) << 1) | (end_bits >> 31)); }
  bool HasEntry() const { return (start_bits >> 31) != 0; }
  int start() const { return static_cast<int>(start_bits & ~(1u << 31)); }
  int end() const { return static_cast<int>(end_bits & ~(1u << 31)); }
  SourceRange Range(SourceRef source) const {
    return SourceRange{source, BytePos{start()}, BytePos{end()}};
  }

  // The entry that items[i] keeps, of those that follow the `count` items at `items`.
  template <typename Entry>
  static const Entry& Kept(const PackedRange* items, std::size_t count, std::size_t i) {
    const auto* entry = reinterpret_cast<const Entry*>(items + count);
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j].HasEntry()) ++entry;
    }
    return *entry;
  }
};

// How a traversal step is kept in the tree. A root name, and an attribute name right after its
// dot, are read from the file's bytes through its range; an index step and an attribute name
// further from its dot also keep a pointer (its key, a Value in the file's arena, or its name's
// first byte).
enum class StepForm : unsigned char { kRoot, kNextAttr, kIndex, kFarAttr };
using PackedStep = PackedRange<StepForm>;

// One step of a traversal: the root name, `.name`, `[key]` (also the legacy `.0`), or a splat
// (never produced by the native-syntax parser, which builds SplatExpr nodes instead). A step is
// a small value, read out of the tree's compact form (PackedStep) when it is asked for.
class TraversalStep {
 public:
  enum class Type : unsigned char { kRoot, kAttr, kIndex, kSplat };

  TraversalStep() = default;
  static TraversalStep Root(std::string_view name, const SourceRange& range) {
    return TraversalStep(Type::kRoot, name.data(), name.size(), range);
  }
  // `range` runs from the dot to the end of the name.
  static TraversalStep Attr(std::string_view name, const SourceRange& range) {
    return TraversalStep(Type::kAttr, name.data(), name.size(), range);
  }
  // `key` lives as long as the step (in the file's arena); `range` runs from `[` to `]`.
  static TraversalStep Index(const Value* key, const SourceRange& range) {
    return TraversalStep(Type::kIndex, key, 0, range);
  }
  // The step kept as `packed` (with `pointer`, when it has one) in a tree whose ranges name
  // `source`.
  TraversalStep(const PackedStep& packed, const void* pointer, SourceRef source);

  Type type() const { return type_; }
  bool IsRoot() const { return type_ == Type::kRoot; }
  bool IsAttr() const { return type_ == Type::kAttr; }
  bool IsIndex() const { return type_ == Type::kIndex; }

  // The name of a root or attribute step ("" for the others).
  std::string_view name() const {
    return IsIndex() ? std::string_view()
                     : std::string_view(static_cast<const char*>(data_), size_);
  }
  // The key of an index step (null for the others).
  const Value& key() const;
  SourceRange range() const { return range_; }

  // The compact form of the step in a tree of the source whose bytes are `bytes`, and the
  // pointer it keeps (nullptr when it keeps none).
  std::pair<PackedStep, const void*> Pack(const SourceBytes& bytes) const;

 private:
  TraversalStep(Type type, const void* data, std::size_t size, const SourceRange& range)
      : data_(data), range_(range), size_(static_cast<std::uint32_t>(size)), type_(type) {}

  const void* data_ = nullptr;  // the name's bytes, or the key
  SourceRange range_;
  std::uint32_t size_ = 0;  // the name's length
  Type type_ = Type::kRoot;
};

// The steps of one traversal, as they are kept in the file's arena. A small view that reads
// like a sequence of TraversalSteps (by value); valid while the File lives.
class Traversal {
 public:
  Traversal() = default;
  // `size` steps at `steps`, followed by the pointers that some of them keep.
  Traversal(const PackedStep* steps, std::uint32_t size, SourceRef source)
      : steps_(steps), size_(size), source_(source) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  TraversalStep operator[](std::size_t i) const;
  TraversalStep front() const { return (*this)[0]; }
  TraversalStep back() const { return (*this)[size_ - 1]; }

  class Iterator {
   public:
    using value_type = TraversalStep;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const PackedStep* at, const void* const* pointer, SourceRef source)
        : at_(at), pointer_(pointer), source_(source) {}
    TraversalStep operator*() const {
      return TraversalStep(*at_, at_->HasEntry() ? *pointer_ : nullptr, source_);
    }
    Iterator& operator++() {
      if (at_->HasEntry()) ++pointer_;
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    const PackedStep* at_ = nullptr;
    const void* const* pointer_ = nullptr;
    SourceRef source_;
  };
  Iterator begin() const { return Iterator(steps_, Pointers(), source_); }
  Iterator end() const { return Iterator(steps_ + size_, nullptr, source_); }

  // The room that `steps` take in the tree, their pointers included.
  static std::size_t PackedSize(std::span<const TraversalStep> steps, const SourceBytes& bytes);
  // Writes `steps` in their tree form at `at` (PackedSize bytes, aligned for a pointer when
  // any step keeps one: the pointers follow the steps).
  static void PackInto(std::span<const TraversalStep> steps, const SourceBytes& bytes, void* at);

 private:
  const void* const* Pointers() const {
    return reinterpret_cast<const void* const*>(steps_ + size_);
  }

  const PackedStep* steps_ = nullptr;
  std::uint32_t size_ = 0;
  SourceRef source_;
};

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

  ExprKind kind() const { return static_cast<ExprKind>(file_and_kind_ >> SourceRef::kIdBits); }
  // The source range of the whole expression (lines and columns worked out on each call).
  Range range() const { return span().Resolve(); }
  // Its bytes, without lines and columns.
  SourceRange span() const {
    return SourceRange{SourceRef::FromId(file_and_kind_ & ((1u << SourceRef::kIdBits) - 1)),
                       BytePos{start_}, BytePos{end_}};
  }

  template <typename T>
  const T* As() const {
    return kind() == T::kKind ? static_cast<const T*>(this) : nullptr;
  }
  template <typename T>
  bool Is() const {
    return kind() == T::kKind;
  }

 protected:
  Expr(ExprKind kind, const SourceRange& range, std::uint32_t extra = 0)
      : file_and_kind_(range.filename.id() |
                       (static_cast<std::uint32_t>(kind) << SourceRef::kIdBits)),
        start_(range.start.byte),
        end_(range.end.byte),
        extra_(extra) {}
  // Not virtual, to keep nodes small: nodes are only ever destroyed by the arena that made
  // them, which knows their real type.
  ~Expr() = default;

  // The items of a node kind that keeps its list right behind itself in the arena (made with
  // NodeMaker::MakeWithList, which passes their number as `extra`).
  template <typename Item, typename Node>
  static std::span<const Item> TrailingList(const Node* node) {
    static_assert(sizeof(Node) % alignof(Item) == 0);
    return {reinterpret_cast<const Item*>(node + 1), node->extra_};
  }
  // The range from `start` to `end` in the node's own source (for the ranges of punctuation
  // that node kinds keep as offsets).
  SourceRange Part(int start, int end) const {
    return SourceRange{span().filename, BytePos{start}, BytePos{end}};
  }
  // Four bytes a node kind may use for itself (the size of its trailing list, or a flag): they
  // would otherwise be padding.
  std::uint32_t extra() const { return extra_; }

 private:
  // The source handle and the kind share one word: 16 bytes in all.
  std::uint32_t file_and_kind_;
  int start_;
  int end_;
  std::uint32_t extra_;
};
static_assert(sizeof(Expr) == 16);

// A node of the tree; valid while its File lives.
using ExprPtr = const Expr*;
// The child expressions of a node, in the file's arena.
using ExprList = std::span<const ExprPtr>;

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

// A literal number, bool or null; also each literal piece of a template (a string). A string's
// text is kept as a view (into the file's bytes, or decoded into the file's arena) and any other
// value as a Value that lives as long as the tree: 24 bytes in all. value() makes the Value.
struct LiteralValueExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kLiteralValue;
  // `v` lives as long as the tree.
  LiteralValueExpr(const Value* v, const SourceRange& r) : Expr(kKind, r), data_(v) {}
  // A string; `text` (in normal form C) lives as long as the tree.
  LiteralValueExpr(std::string_view text, const SourceRange& r)
      : Expr(kKind, r, kString | static_cast<std::uint32_t>(text.size())), data_(text.data()) {}

  Value value() const;
  // The Value of a literal that is not a string, which lives as long as the tree; nullptr for a
  // string.
  const Value* kept_value() const {
    return IsString() ? nullptr : static_cast<const Value*>(data_);
  }
  bool IsString() const { return (extra() & kString) != 0; }
  // The text of a string literal ("" for other literals).
  std::string_view string() const {
    return IsString() ? std::string_view(static_cast<const char*>(data_), extra() & ~kString)
                      : std::string_view();
  }

 private:
  static constexpr std::uint32_t kString = 1u << 31;
  const void* data_;
};
static_assert(sizeof(LiteralValueExpr) == 24);

// A traversal that starts at a variable: `a`, `a.b[0]["k"]`, `a.0`. Its steps follow the node
// in the arena (made with NodeMaker::MakeWithList).
struct ScopeTraversalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kScopeTraversal;
  ScopeTraversalExpr(SourceRange r, std::uint32_t steps) : Expr(kKind, r, steps) {}
  Traversal traversal() const {
    return Traversal(reinterpret_cast<const PackedStep*>(this + 1), extra(), span().filename);
  }
};

// Steps applied to the result of another expression: `f(x).a[0]`.
struct RelativeTraversalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kRelativeTraversal;
  RelativeTraversalExpr(ExprPtr src, SourceRange r, std::uint32_t steps)
      : Expr(kKind, r, steps), source(src) {}
  ExprPtr source;
  Traversal traversal() const {
    return Traversal(reinterpret_cast<const PackedStep*>(this + 1), extra(), span().filename);
  }
};

// `collection[key]` where the key is not a literal.
struct IndexExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kIndex;
  IndexExpr(ExprPtr coll, ExprPtr k, SourceRange r, SourceRange open, SourceRange bracket)
      : Expr(kKind, r), collection(coll), key(k), open_range(open), bracket_range(bracket) {}
  ExprPtr collection;
  ExprPtr key;
  SourceRange open_range;     // the `[`
  SourceRange bracket_range;  // `[` to `]`
};

// The symbol that stands for each element inside a splat's `each` expression.
struct AnonSymbolExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kAnonSymbol;
  explicit AnonSymbolExpr(SourceRange r) : Expr(kKind, r) {}
};

// `source[*].each` or `source.*.each`: `each` is evaluated with `item` bound to every element.
struct SplatExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kSplat;
  SplatExpr(ExprPtr src, ExprPtr e, const AnonSymbolExpr* it, SourceRange r, SourceRange marker)
      : Expr(kKind, r), source(src), each(e), item(it), marker_range(marker) {}
  ExprPtr source;
  ExprPtr each;
  const AnonSymbolExpr* item;
  SourceRange marker_range;  // `[*]` or `.*`
};

// `name(args...)`; range() runs from the name to the closing parenthesis. The arguments follow
// the node in the arena.
struct FunctionCallExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kFunctionCall;
  using ListItem = ExprPtr;
  FunctionCallExpr(std::string_view n, bool expand, SourceRange r, SourceRange open,
                   SourceRange close, std::uint32_t args)
      : Expr(kKind, r, args),
        name(n),
        expand_final(expand),
        open_start_(open.start.byte),
        open_end_(open.end.byte),
        close_start_(close.start.byte) {}
  std::string_view name;
  bool expand_final;  // the last argument is followed by `...`

  ExprList args() const { return TrailingList<ExprPtr>(this); }
  // The name is the source text at the start of the call.
  SourceRange name_range() const {
    return Part(span().start.byte, span().start.byte + static_cast<int>(name.size()));
  }
  SourceRange open_paren_range() const { return Part(open_start_, open_end_); }
  SourceRange close_paren_range() const { return Part(close_start_, span().end.byte); }

 private:
  int open_start_;
  int open_end_;
  int close_start_;
};

// `condition ? true_result : false_result`, also `%{if}...%{else}...%{endif}` in templates.
struct ConditionalExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kConditional;
  ConditionalExpr(ExprPtr c, ExprPtr t, ExprPtr f, SourceRange r)
      : Expr(kKind, r), condition(c), true_result(t), false_result(f) {}
  ExprPtr condition;
  ExprPtr true_result;
  ExprPtr false_result;
};

// `-val` or `!val`.
struct UnaryOpExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kUnaryOp;
  UnaryOpExpr(Operation o, ExprPtr v, SourceRange r, SourceRange symbol)
      : Expr(kKind, r), op(o), val(v), symbol_range(symbol) {}
  Operation op;
  ExprPtr val;
  SourceRange symbol_range;
};

// `lhs op rhs`.
struct BinaryOpExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kBinaryOp;
  BinaryOpExpr(Operation o, ExprPtr l, ExprPtr rh, SourceRange r)
      : Expr(kKind, r), op(o), lhs(l), rhs(rh) {}
  Operation op;
  ExprPtr lhs;
  ExprPtr rhs;
};

// `[a, b, ...]`; the elements follow the node in the arena.
struct TupleConsExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTupleCons;
  using ListItem = ExprPtr;
  TupleConsExpr(SourceRange r, SourceRange open, std::uint32_t exprs)
      : Expr(kKind, r, exprs), open_(open.start.byte), open_end_(open.end.byte) {}
  ExprList exprs() const { return TrailingList<ExprPtr>(this); }
  SourceRange open_range() const { return Part(open_, open_end_); }

 private:
  int open_;
  int open_end_;
};

// The key of an object constructor item; range() is the range of `wrapped`.
struct ObjectConsKeyExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kObjectConsKey;
  ObjectConsKeyExpr(ExprPtr w, bool force) : Expr(kKind, w->span(), force ? 1 : 0), wrapped(w) {}
  ExprPtr wrapped;
  // The key was written in parentheses.
  bool force_non_literal() const { return extra() != 0; }

  // The key as a bare name (`{ name = 1 }`): the root of a one-step traversal that is not in
  // parentheses; nullopt for any other key.
  std::optional<std::string_view> LiteralName() const;
};

struct ObjectConsItem {
  const ObjectConsKeyExpr* key = nullptr;
  ExprPtr value = nullptr;
};

// `{ key = value, ... }`; items in source order, duplicate keys kept, right behind the node in
// the arena.
struct ObjectConsExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kObjectCons;
  using ListItem = ObjectConsItem;
  ObjectConsExpr(SourceRange r, SourceRange open, std::uint32_t items)
      : Expr(kKind, r, items), open_(open.start.byte), open_end_(open.end.byte) {}
  std::span<const ObjectConsItem> items() const { return TrailingList<ObjectConsItem>(this); }
  SourceRange open_range() const { return Part(open_, open_end_); }

 private:
  int open_;
  int open_end_;
};

// `[for k, v in coll : val if cond]` (key_expr null) or `{for k, v in coll : key => val... if
// cond}`; also the body of a `%{for}` template directive (inside a TemplateJoinExpr).
struct ForExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kFor;
  ForExpr(SourceRange r) : Expr(kKind, r) {}
  std::string_view key_var;  // "" when there is none
  std::string_view val_var;
  ExprPtr coll_expr = nullptr;
  ExprPtr key_expr = nullptr;  // null for a tuple
  ExprPtr val_expr = nullptr;
  ExprPtr cond_expr = nullptr;  // null without `if`
  bool group = false;           // the value is followed by `...`
  SourceRange open_range;
  SourceRange close_range;
};

// A quoted string or heredoc with more than a single interpolation: its parts are literal
// strings and the expressions interpolated between them, right behind the node in the arena.
struct TemplateExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplate;
  using ListItem = ExprPtr;
  TemplateExpr(SourceRange r, std::uint32_t parts) : Expr(kKind, r, parts) {}
  ExprList parts() const { return TrailingList<ExprPtr>(this); }

  // True when the template is a single literal part (a plain string without interpolation).
  bool IsStringLiteral() const;
};

// A `%{for}` directive: `tuple` is a ForExpr whose results are joined; range() is its range.
struct TemplateJoinExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplateJoin;
  explicit TemplateJoinExpr(const ForExpr* t) : Expr(kKind, t->span()), tuple(t) {}
  const ForExpr* tuple;
};

// A quoted string or heredoc that is exactly one interpolation: `"${x}"`.
struct TemplateWrapExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kTemplateWrap;
  TemplateWrapExpr(ExprPtr w, SourceRange r) : Expr(kKind, r), wrapped(w) {}
  ExprPtr wrapped;
};

// `(expression)`.
struct ParenthesesExpr final : Expr {
  static constexpr ExprKind kKind = ExprKind::kParentheses;
  ParenthesesExpr(ExprPtr e, SourceRange r) : Expr(kKind, r), expression(e) {}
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

// `name = expr`. The name is the source text of its range, and every range is kept as offsets
// in the source of `expr` (which a parsed attribute always has): 24 bytes in all.
class Attribute {
 public:
  Attribute() = default;
  // `name_range` is the name's (whose text is the name); `equals` is where the `=` starts and
  // `end` where the attribute ends.
  Attribute(ExprPtr e, const SourceRange& name_range, BytePos equals, BytePos end)
      : expr(e),
        name_start_(name_range.start.byte),
        name_size_(static_cast<std::uint32_t>(name_range.end.byte - name_range.start.byte)),
        equals_(equals.byte),
        end_(end.byte) {}

  ExprPtr expr = nullptr;

  // A view into the file's bytes.
  std::string_view name() const {
    if (expr == nullptr) return {};
    return {expr->span().filename.BytesAt(name_start_), name_size_};
  }
  // Whether the name is `other`: the lengths are compared first, which needs no look-up of the
  // file's bytes.
  bool NameIs(std::string_view other) const {
    return other.size() == name_size_ && name() == other;
  }
  // From the start of the name to the end of the expression.
  SourceRange src_range() const { return Range(name_start_, end_); }
  SourceRange name_range() const {
    return Range(name_start_, name_start_ + static_cast<int>(name_size_));
  }
  SourceRange equals_range() const { return Range(equals_, equals_ + 1); }

 private:
  SourceRange Range(int start, int end) const {
    return SourceRange{expr != nullptr ? expr->span().filename : SourceRef(), BytePos{start},
                       BytePos{end}};
  }

  int name_start_ = 0;
  std::uint32_t name_size_ = 0;
  int equals_ = 0;
  int end_ = 0;
};
static_assert(sizeof(Attribute) == 24);

class Body;

// How a block label is kept in the tree (its range includes a quoted label's quotes). A name,
// and a quoted label whose text needs no decoding, are read from the file's bytes; any other
// label keeps its decoded text as a view.
enum class LabelForm : unsigned char { kName, kQuoted, kDecoded };
using PackedLabel = PackedRange<LabelForm>;

// The labels of a block, as they are kept in the file's arena: a small view that reads like a
// sequence of their texts (decoded, not normalised; views, valid while the File lives).
class BlockLabels {
 public:
  BlockLabels() = default;
  BlockLabels(const PackedLabel* labels, std::uint32_t size, SourceRef source)
      : labels_(labels), size_(size), source_(source) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const;
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size_ - 1]; }
  // The range of label `i`; a quoted label's includes its quotes.
  SourceRange range(std::size_t i) const;

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;
    Iterator() = default;
    Iterator(const BlockLabels& labels, std::size_t at)
        : labels_(labels.labels_), size_(labels.size_), source_(labels.source_), at_(at) {}
    std::string_view operator*() const { return BlockLabels(labels_, size_, source_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    // The view's own fields: an iterator outlives the view it came from.
    const PackedLabel* labels_ = nullptr;
    std::uint32_t size_ = 0;
    SourceRef source_;
    std::size_t at_ = 0;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, size_); }

  // The room that labels of these texts and ranges take in the tree, their kept texts included.
  static std::size_t PackedSize(std::span<const std::string_view> texts,
                                std::span<const SourceRange> ranges, const SourceBytes& bytes);
  // Writes them in their tree form at `at` (PackedSize bytes, aligned for a pointer).
  static void PackInto(std::span<const std::string_view> texts, std::span<const SourceRange> ranges,
                       const SourceBytes& bytes, void* at);

 private:
  const PackedLabel* labels_ = nullptr;
  std::uint32_t size_ = 0;
  SourceRef source_;
};

// `type "label" label { body }`. A Block is a small value (48 bytes); copies share the body.
// Its type word and labels are read from the file's bytes where they can be, and its ranges are
// kept as offsets in the source of its body (which a parsed block always has).
class Block {
 public:
  const Body* body = nullptr;

  // The header, as the parser reads it: the type word, then the labels (packed by
  // BlockLabels::PackInto), then the braces.
  void SetType(const SourceRange& range) {
    type_start_ = range.start.byte;
    type_size_ = static_cast<std::uint32_t>(range.end.byte - range.start.byte);
  }
  void SetLabels(const PackedLabel* labels, std::size_t count) {
    labels_ = labels;
    label_count_ = static_cast<std::uint32_t>(count);
  }
  void SetBraces(const SourceRange& open, const SourceRange& close) {
    open_ = {open.start.byte, open.end.byte};
    close_ = {close.start.byte, close.end.byte};
  }

  // The type word, a view into the file's bytes.
  std::string_view type() const;
  BlockLabels labels() const { return BlockLabels(labels_, label_count_, Source()); }

  SourceRange type_range() const {
    return Span(type_start_, type_start_ + static_cast<int>(type_size_));
  }
  SourceRange open_brace_range() const { return Span(open_.start, open_.end); }
  SourceRange close_brace_range() const { return Span(close_.start, close_.end); }

  // From the type word to the closing brace.
  Range range() const { return span().Resolve(); }
  // The same, without lines and columns.
  SourceRange span() const { return Span(type_start_, close_.end); }
  // The header: from the type word to the end of the last label.
  Range DefRange() const;

 private:
  struct Offsets {
    int start = 0;
    int end = 0;
  };
  SourceRef Source() const;
  SourceRange Span(int start, int end) const {
    return SourceRange{Source(), BytePos{start}, BytePos{end}};
  }

  const PackedLabel* labels_ = nullptr;
  int type_start_ = 0;
  std::uint32_t type_size_ = 0;
  std::uint32_t label_count_ = 0;
  Offsets open_;
  Offsets close_;
};
static_assert(sizeof(Block) == 48);

// The attributes and blocks of a file or a block (56 bytes).
class Body {
 public:
  // Source order (a redefined name keeps the first).
  std::span<const Attribute> attributes() const { return {attributes_, attribute_count_}; }
  // Source order.
  std::span<const Block> blocks() const { return {blocks_, block_count_}; }
  // A block's body: `{` to `}`; a file's body: first token to end of file.
  SourceRange src_range;
  // Zero-length, at the end of the body.
  SourceRange end_range() const {
    return SourceRange{src_range.filename, BytePos{end_.start}, BytePos{end_.end}};
  }

  // The attribute of that name, or nullptr.
  const Attribute* FindAttribute(std::string_view name) const;
  // The attributes sorted by name (byte order).
  std::vector<const Attribute*> SortedAttributes() const;

  // As the parser fills it in (attributes and blocks live in the same arena as the body).
  void SetItems(std::span<const Attribute> attributes, std::span<const Block> blocks) {
    attributes_ = attributes.data();
    attribute_count_ = static_cast<std::uint32_t>(attributes.size());
    blocks_ = blocks.data();
    block_count_ = static_cast<std::uint32_t>(blocks.size());
  }
  void SetEnd(const SourceRange& end) { end_ = {end.start.byte, end.end.byte}; }
  // Makes the name index, in `arena`, when the body has more than kUnindexedAttributes:
  // smaller bodies, the common case, are searched one attribute after another, as an index
  // would take more room than it saves time.
  void IndexAttributes(Arena& arena);
  static constexpr std::size_t kUnindexedAttributes = 8;

 private:
  struct Offsets {
    int start = 0;
    int end = 0;
  };
  const Attribute* attributes_ = nullptr;
  const Block* blocks_ = nullptr;
  // Indices into the attributes in name order; null for bodies left unindexed.
  const std::uint32_t* sorted_index_ = nullptr;
  std::uint32_t attribute_count_ = 0;
  std::uint32_t block_count_ = 0;
  Offsets end_;
};

// A parsed file: its bytes (shared, so slices of it can be kept), its body, and the arena that
// holds the tree. Not copyable; shared through std::shared_ptr<const File>.
struct File {
  File() = default;
  // A file whose tree will come from a source of `source_size` bytes (which sizes the arena).
  explicit File(std::size_t source_size) : arena(source_size) {}

  FileName filename;
  std::shared_ptr<const std::string> bytes;
  const Body* body = nullptr;
  Arena arena;
  // The bytes as the source that the tree's SourceRanges name (set by the parser).
  SourceRegistration source;

  // The source text of `range` in this file; nullopt when the range lies outside the bytes.
  std::optional<std::string_view> SourceText(const Range& range) const;
  std::optional<std::string_view> SourceText(const SourceRange& range) const;
};

}  // namespace kelvane::hcl
