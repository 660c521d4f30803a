/*
 * Converts the tree between its working form and its packed arena form, and answers queries on it.
 * Steps and block labels are written as 8-byte items followed by a list of entries for those items
 * that need one; PackedSize gives the room and PackInto must then be given the same input, since
 * both decide each item's form in the same way. Reading reverses this, rebuilding names from
 * source offsets or fetching the kept entry. The expression walkers share WalkChildren, which
 * fixes the visiting order for Walk and, apart from the node kinds it treats itself, for
 * Variables. Attribute lookup uses a sorted index when the body has one and a plain scan
 * otherwise, with the same results.
 */
#include "hcl/ast.hpp"

#include <algorithm>
#include <cassert>

namespace kelvane::hcl {

// Undoes Pack: the form says which parts of the step follow from its range and which need
// `pointer`.
TraversalStep::TraversalStep(const PackedStep& packed, const void* pointer, SourceRef source)
    : range_(packed.Range(source)) {
  switch (packed.form()) {
    case StepForm::kRoot:
      type_ = Type::kRoot;
      data_ = source.BytesAt(range_.start.byte);
      size_ = static_cast<std::uint32_t>(range_.end.byte - range_.start.byte);
      break;
    // The range starts at the dot, so the name is one byte further and one byte shorter: `.foo` at
    // bytes 5 to 9 gives a name at 6 of length 3.
    case StepForm::kNextAttr:
      type_ = Type::kAttr;
      data_ = source.BytesAt(range_.start.byte + 1);
      size_ = static_cast<std::uint32_t>(range_.end.byte - range_.start.byte - 1);
      break;
    // The key is a Value and not text, so size_ stays 0.
    case StepForm::kIndex:
      type_ = Type::kIndex;
      data_ = pointer;
      break;
    // Only the name's first byte was kept; its length is the distance from there to the end of the
    // range. With a range of 5 to 11 and a name starting at byte 8, the length is 3. This needs
    // `pointer` to lie in the same buffer that `source` reads from.
    case StepForm::kFarAttr:
      type_ = Type::kAttr;
      data_ = pointer;
      size_ = static_cast<std::uint32_t>(source.BytesAt(range_.end.byte) -
                                         static_cast<const char*>(pointer));
      break;
  }
}

// Picks the form by comparing addresses, not characters: a name counts as source text only when
// its view points into `bytes` at the expected offset.
std::pair<PackedStep, const void*> TraversalStep::Pack(const SourceBytes& bytes) const {
  StepForm form = StepForm::kIndex;
  if (type_ == Type::kRoot) {
    // A root step's range is its name's.
    assert(data_ == bytes.At(range_.start.byte) &&
           size_ == static_cast<std::uint32_t>(range_.end.byte - range_.start.byte));
    form = StepForm::kRoot;
  } else if (type_ == Type::kAttr) {
    // An attribute step's name ends where its range does.
    const bool next_to_dot =
        data_ == bytes.At(range_.start.byte + 1) &&
        size_ == static_cast<std::uint32_t>(range_.end.byte - range_.start.byte - 1);
    // A gap between dot and name makes the view start later than start + 1, so the name's address
    // has to be kept.
    form = next_to_dot ? StepForm::kNextAttr : StepForm::kFarAttr;
  }
  // kIndex (2) and kFarAttr (3) have the higher form bit set, which is the bit HasEntry tests; the
  // other two forms keep no pointer.
  const PackedStep packed = PackedStep::Of(range_, form);
  return {packed, packed.HasEntry() ? data_ : nullptr};
}

// Finding a kept pointer means counting the entries of all earlier steps, so access by index takes
// time in proportion to `i`. The Iterator carries its pointer position along and is the cheaper
// way to read a whole traversal.
TraversalStep Traversal::operator[](std::size_t i) const {
  const PackedStep& step = steps_[i];
  return TraversalStep(
      step, step.HasEntry() ? PackedStep::Kept<const void*>(steps_, size_, i) : nullptr, source_);
}

// For `a.b[0]` this is three 8-byte steps plus one pointer for the index key: 32 bytes where
// pointers take 8.
std::size_t Traversal::PackedSize(std::span<const TraversalStep> steps, const SourceBytes& bytes) {
  std::size_t size = steps.size() * sizeof(PackedStep);
  for (const TraversalStep& step : steps) {
    if (step.Pack(bytes).first.HasEntry()) size += sizeof(const void*);
  }
  return size;
}

void Traversal::PackInto(std::span<const TraversalStep> steps, const SourceBytes& bytes, void* at) {
  auto* packed = static_cast<PackedStep*>(at);
  // The pointers begin after the last step, not after the step they belong to.
  auto* pointer = reinterpret_cast<const void**>(packed + steps.size());
  for (const TraversalStep& step : steps) {
    const auto [form, kept] = step.Pack(bytes);
    *packed++ = form;
    // Pointers are written in step order without gaps; Kept and the Iterator rely on this to match
    // them to their steps.
    if (form.HasEntry()) *pointer++ = kept;
  }
}

// A string is copied into a new Value on each call. It has to be tested first because kept_value()
// is nullptr for strings.
Value LiteralValueExpr::value() const {
  if (IsString()) return Value::String(std::string(string()));
  return *kept_value();
}

const Value& TraversalStep::key() const {
  // One shared default Value, so that a reference can be returned for steps without a key.
  static const Value kNull;
  return IsIndex() && data_ != nullptr ? *static_cast<const Value*>(data_) : kNull;
}

Range TraversalRange(const Traversal& t) {
  // front() and back() read a step without checking the size, so an empty traversal must be caught
  // here.
  if (t.empty()) return Range{};
  return RangeBetween(t.front().range(), t.back().range());
}

std::string_view TraversalRootName(const Traversal& t) {
  if (t.empty() || !t.front().IsRoot()) return {};
  return t.front().name();
}

namespace {

// String keys are quoted but not escaped, so the text is meant for reading and not for parsing
// again.
void AppendKey(std::string& out, const Value& key) {
  switch (key.kind()) {
    case Value::Kind::kString:
      out += '"';
      out += key.AsString();
      out += '"';
      break;
    case Value::Kind::kNumber:
      out += key.AsNumber().String();
      break;
    case Value::Kind::kBool:
      out += key.AsBool() ? "true" : "false";
      break;
    default:
      out += KindName(key.kind());
  }
}

}  // namespace

// The legacy `a.0` is held as an index step and therefore comes out as `a[0]`.
std::string TraversalString(const Traversal& t) {
  std::string out;
  for (const TraversalStep& step : t) {
    switch (step.type()) {
      case TraversalStep::Type::kRoot:
        out += step.name();
        break;
      case TraversalStep::Type::kAttr:
        out += '.';
        out += step.name();
        break;
      case TraversalStep::Type::kIndex:
        out += '[';
        AppendKey(out, step.key());
        out += ']';
        break;
      case TraversalStep::Type::kSplat:
        out += "[*]";
        break;
    }
  }
  return out;
}

std::string_view ExprKindName(ExprKind kind) {
  switch (kind) {
    case ExprKind::kLiteralValue:
      return "LiteralValueExpr";
    case ExprKind::kScopeTraversal:
      return "ScopeTraversalExpr";
    case ExprKind::kRelativeTraversal:
      return "RelativeTraversalExpr";
    case ExprKind::kIndex:
      return "IndexExpr";
    case ExprKind::kSplat:
      return "SplatExpr";
    case ExprKind::kAnonSymbol:
      return "AnonSymbolExpr";
    case ExprKind::kFunctionCall:
      return "FunctionCallExpr";
    case ExprKind::kConditional:
      return "ConditionalExpr";
    case ExprKind::kUnaryOp:
      return "UnaryOpExpr";
    case ExprKind::kBinaryOp:
      return "BinaryOpExpr";
    case ExprKind::kTupleCons:
      return "TupleConsExpr";
    case ExprKind::kObjectCons:
      return "ObjectConsExpr";
    case ExprKind::kObjectConsKey:
      return "ObjectConsKeyExpr";
    case ExprKind::kFor:
      return "ForExpr";
    case ExprKind::kTemplate:
      return "TemplateExpr";
    case ExprKind::kTemplateJoin:
      return "TemplateJoinExpr";
    case ExprKind::kTemplateWrap:
      return "TemplateWrapExpr";
    case ExprKind::kParentheses:
      return "ParenthesesExpr";
  }
  // Reached only for a value that is none of the enumerators. The switch has no default, which
  // lets compilers warn when a new kind is not handled.
  return "Expr";
}

std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::kLogicalOr:
      return "LogicalOr";
    case Operation::kLogicalAnd:
      return "LogicalAnd";
    case Operation::kLogicalNot:
      return "LogicalNot";
    case Operation::kEqual:
      return "Equal";
    case Operation::kNotEqual:
      return "NotEqual";
    case Operation::kGreaterThan:
      return "GreaterThan";
    case Operation::kGreaterThanOrEqual:
      return "GreaterThanOrEqual";
    case Operation::kLessThan:
      return "LessThan";
    case Operation::kLessThanOrEqual:
      return "LessThanOrEqual";
    case Operation::kAdd:
      return "Add";
    case Operation::kSubtract:
      return "Subtract";
    case Operation::kMultiply:
      return "Multiply";
    case Operation::kDivide:
      return "Divide";
    case Operation::kModulo:
      return "Modulo";
    case Operation::kNegate:
      return "Negate";
  }
  return "";
}

// Subtract and negate share "-", so a symbol alone does not identify the operation; OperationName
// tells them apart.
std::string_view OperationSymbol(Operation op) {
  switch (op) {
    case Operation::kLogicalOr:
      return "||";
    case Operation::kLogicalAnd:
      return "&&";
    case Operation::kLogicalNot:
      return "!";
    case Operation::kEqual:
      return "==";
    case Operation::kNotEqual:
      return "!=";
    case Operation::kGreaterThan:
      return ">";
    case Operation::kGreaterThanOrEqual:
      return ">=";
    case Operation::kLessThan:
      return "<";
    case Operation::kLessThanOrEqual:
      return "<=";
    case Operation::kAdd:
      return "+";
    case Operation::kSubtract:
    case Operation::kNegate:
      return "-";
    case Operation::kMultiply:
      return "*";
    case Operation::kDivide:
      return "/";
    case Operation::kModulo:
      return "%";
  }
  return "";
}

// `{ name = 1 }` gives "name". `(name)` is refused by the flag, `a.b` because it has two steps,
// and a quoted key because it is not a scope traversal.
std::optional<std::string_view> ObjectConsKeyExpr::LiteralName() const {
  if (force_non_literal()) return std::nullopt;
  const auto* traversal = wrapped->As<ScopeTraversalExpr>();
  if (traversal == nullptr || traversal->traversal().size() != 1) return std::nullopt;
  return traversal->traversal().front().name();
}

bool TemplateExpr::IsStringLiteral() const {
  // The size is tested first because front() on an empty span is undefined; a template without
  // parts gives false.
  return parts().size() == 1 && parts().front()->Is<LiteralValueExpr>();
}

void WalkChildren(const Expr& expr, const std::function<void(const Expr&)>& fn) {
  // Optional children, such as the key and condition of a for expression, may be null and are
  // passed over.
  auto visit = [&fn](const ExprPtr& e) {
    if (e) fn(*e);
  };
  switch (expr.kind()) {
    // These have no child expressions: the index keys within a traversal are Values, not nodes.
    case ExprKind::kLiteralValue:
    case ExprKind::kScopeTraversal:
    case ExprKind::kAnonSymbol:
      return;
    case ExprKind::kRelativeTraversal:
      return visit(expr.As<RelativeTraversalExpr>()->source);
    case ExprKind::kIndex: {
      const auto& e = *expr.As<IndexExpr>();
      visit(e.collection);
      return visit(e.key);
    }
    // `item` is not passed on as a child of its own; the symbol is met where it occurs inside
    // `each`.
    case ExprKind::kSplat: {
      const auto& e = *expr.As<SplatExpr>();
      visit(e.source);
      return visit(e.each);
    }
    case ExprKind::kFunctionCall:
      for (const ExprPtr& a : expr.As<FunctionCallExpr>()->args()) visit(a);
      return;
    case ExprKind::kConditional: {
      const auto& e = *expr.As<ConditionalExpr>();
      visit(e.condition);
      visit(e.true_result);
      return visit(e.false_result);
    }
    case ExprKind::kUnaryOp:
      return visit(expr.As<UnaryOpExpr>()->val);
    case ExprKind::kBinaryOp: {
      const auto& e = *expr.As<BinaryOpExpr>();
      visit(e.lhs);
      return visit(e.rhs);
    }
    case ExprKind::kTupleCons:
      for (const ExprPtr& e : expr.As<TupleConsExpr>()->exprs()) visit(e);
      return;
    // The callback gets the ObjectConsKeyExpr itself, not the expression it wraps, so a caller can
    // tell a bare-name key from an ordinary variable.
    case ExprKind::kObjectCons:
      for (const ObjectConsItem& item : expr.As<ObjectConsExpr>()->items()) {
        if (item.key) fn(*item.key);
        visit(item.value);
      }
      return;
    case ExprKind::kObjectConsKey:
      return visit(expr.As<ObjectConsKeyExpr>()->wrapped);
    case ExprKind::kFor: {
      const auto& e = *expr.As<ForExpr>();
      visit(e.coll_expr);
      visit(e.key_expr);
      visit(e.val_expr);
      return visit(e.cond_expr);
    }
    case ExprKind::kTemplate:
      for (const ExprPtr& p : expr.As<TemplateExpr>()->parts()) visit(p);
      return;
    case ExprKind::kTemplateJoin: {
      const auto& tuple = expr.As<TemplateJoinExpr>()->tuple;
      if (tuple) fn(*tuple);
      return;
    }
    case ExprKind::kTemplateWrap:
      return visit(expr.As<TemplateWrapExpr>()->wrapped);
    case ExprKind::kParentheses:
      return visit(expr.As<ParenthesesExpr>()->expression);
  }
}

// A false result prunes only the subtree below `expr`; its siblings are still visited. The
// recursion goes as deep as the expression is nested.
void Walk(const Expr& expr, const std::function<bool(const Expr&)>& fn) {
  if (!fn(expr)) return;
  WalkChildren(expr, [&fn](const Expr& child) { Walk(child, fn); });
}

namespace {

// Collects traversals while tracking the names that enclosing for expressions bind.
class VariableCollector {
 public:
  // Scope traversals, object keys and for expressions need their own rules and must be tested
  // before the general descent, which would treat a bare key as a variable and miss the names a
  // for expression binds.
  void Visit(const Expr& expr) {
    if (const auto* t = expr.As<ScopeTraversalExpr>()) {
      // Only the root name decides: with `x` bound, `x.id` is left out as well.
      if (!IsLocal(TraversalRootName(t->traversal()))) out_.push_back(t->traversal());
      return;
    }
    if (const auto* key = expr.As<ObjectConsKeyExpr>()) {
      // A bare key is a name, not a reading of a variable. Keys such as `(name)` are visited like
      // any expression.
      if (!key->LiteralName()) Visit(*key->wrapped);
      return;
    }
    if (const auto* f = expr.As<ForExpr>()) return VisitFor(*f);
    WalkChildren(expr, [this](const Expr& child) { Visit(child); });
  }

  std::vector<Traversal> Take() { return std::move(out_); }

 private:
  void VisitFor(const ForExpr& f) {
    // The collection is evaluated outside the new scope, so it is visited before the names are
    // bound: in `[for x in x : x]` the second `x` is reported and the last is not.
    if (f.coll_expr) Visit(*f.coll_expr);
    std::vector<std::string_view> names;
    // An absent variable is "", which is also the root name of a traversal without a root step, so
    // it must not be bound.
    if (!f.key_var.empty()) names.push_back(f.key_var);
    if (!f.val_var.empty()) names.push_back(f.val_var);
    scopes_.push_back(std::move(names));
    for (const ExprPtr& e : {f.key_expr, f.val_expr, f.cond_expr}) {
      if (e) Visit(*e);
    }
    // The names end with this expression; leaving them would hide variables of the same name in
    // later siblings.
    scopes_.pop_back();
  }

  // Shadowing needs no order here: a name bound by any enclosing scope is local.
  bool IsLocal(std::string_view name) const {
    for (const auto& scope : scopes_) {
      if (std::find(scope.begin(), scope.end(), name) != scope.end()) return true;
    }
    return false;
  }

  std::vector<std::vector<std::string_view>> scopes_;
  std::vector<Traversal> out_;
};

}  // namespace

// Repeated uses are kept, so `a + a` gives two entries. The results are views into the tree and
// need its File alive.
std::vector<Traversal> Variables(const Expr& expr) {
  VariableCollector collector;
  collector.Visit(expr);
  return collector.Take();
}

// Without labels the header is the type word alone.
Range Block::DefRange() const {
  const SourceRange type = type_range();
  return RangeBetween(type, label_count_ == 0 ? type : labels().range(label_count_ - 1));
}

// A block stores offsets only and borrows the source handle of its body; until `body` is set, its
// ranges carry a default handle.
SourceRef Block::Source() const { return body != nullptr ? body->src_range.filename : SourceRef(); }

std::string_view Block::type() const {
  if (body == nullptr) return {};
  return {Source().BytesAt(type_start_), type_size_};
}

std::string_view BlockLabels::operator[](std::size_t i) const {
  const PackedLabel& label = labels_[i];
  const int start = label.start();
  const int end = label.end();
  switch (label.form()) {
    case LabelForm::kName:
      return {source_.BytesAt(start), static_cast<std::size_t>(end - start)};
    // Drops the quotes at both ends: `"web"` at bytes 9 to 14 gives a view from 10 of length 3.
    case LabelForm::kQuoted:
      return {source_.BytesAt(start + 1), static_cast<std::size_t>(end - start - 2)};
    case LabelForm::kDecoded:
      break;
  }
  // Only decoded labels keep an entry, found by counting the decoded labels before this one.
  return PackedLabel::Kept<std::string_view>(labels_, size_, i);
}

SourceRange BlockLabels::range(std::size_t i) const { return labels_[i].Range(source_); }

namespace {

// The form in which a label of `text` at `range` is kept.
LabelForm FormOf(std::string_view text, const SourceRange& range, const SourceBytes& bytes) {
  const std::size_t size = static_cast<std::size_t>(range.end.byte - range.start.byte);
  // The address is compared, not the characters: text decoded into other memory must be kept even
  // if it reads the same as the source.
  if (text.data() == bytes.At(range.start.byte) && text.size() == size) return LabelForm::kName;
  // `size - 2` is unsigned and would wrap for a range shorter than two quotes.
  if (size >= 2 && text.data() == bytes.At(range.start.byte + 1) && text.size() == size - 2) {
    return LabelForm::kQuoted;
  }
  return LabelForm::kDecoded;
}

}  // namespace

// `ranges` must have an entry for each text. A plain label costs 8 bytes; a decoded one adds a
// string_view.
std::size_t BlockLabels::PackedSize(std::span<const std::string_view> texts,
                                    std::span<const SourceRange> ranges, const SourceBytes& bytes) {
  std::size_t size = texts.size() * sizeof(PackedLabel);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (FormOf(texts[i], ranges[i], bytes) == LabelForm::kDecoded) {
      size += sizeof(std::string_view);
    }
  }
  return size;
}

void BlockLabels::PackInto(std::span<const std::string_view> texts,
                           std::span<const SourceRange> ranges, const SourceBytes& bytes,
                           void* at) {
  auto* label = static_cast<PackedLabel*>(at);
  auto* text = reinterpret_cast<std::string_view*>(label + texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    *label = PackedLabel::Of(ranges[i], FormOf(texts[i], ranges[i], bytes));
    // Only the view is stored, so the decoded characters must themselves live as long as the tree.
    if (label->HasEntry()) new (text++) std::string_view(texts[i]);
    ++label;
  }
}

// Call after SetItems: the index holds positions in the attribute list as it is now and is not
// renewed when the list changes.
void Body::IndexAttributes(Arena& arena) {
  const std::span<const Attribute> attrs = attributes();
  // With eight attributes or fewer sorted_index_ stays null, which sends FindAttribute and
  // SortedAttributes to their unindexed paths.
  if (attrs.size() <= kUnindexedAttributes) return;
  auto* index = static_cast<std::uint32_t*>(
      arena.Allocate(attrs.size() * sizeof(std::uint32_t), alignof(std::uint32_t)));
  const std::span<std::uint32_t> sorted(index, attrs.size());
  for (std::uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  auto by_name = [attrs](std::uint32_t a, std::uint32_t b) {
    return attrs[a].name() < attrs[b].name();
  };
  if (sorted.size() <= 16) {
    // Insertion sort needs no scratch memory.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const std::uint32_t v = sorted[i];
      std::size_t j = i;
      // For names c, a, b the index goes from 0 1 2 to 1 0 2 and then 1 2 0. The strict comparison
      // leaves equal names in source order, as the stable sort below does.
      for (; j > 0 && by_name(v, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
      sorted[j] = v;
    }
  } else {
    std::stable_sort(sorted.begin(), sorted.end(), by_name);
  }
  sorted_index_ = index;
}

// Should a name occur twice, both paths return its first attribute in source order.
const Attribute* Body::FindAttribute(std::string_view name) const {
  const std::span<const Attribute> attrs = attributes();
  if (sorted_index_ == nullptr) {
    for (const Attribute& a : attrs) {
      if (a.NameIs(name)) return &a;
    }
    return nullptr;
  }
  const std::span<const std::uint32_t> sorted(sorted_index_, attrs.size());
  auto it = std::lower_bound(
      sorted.begin(), sorted.end(), name,
      [attrs](std::uint32_t i, std::string_view n) { return attrs[i].name() < n; });
  // lower_bound finds the first name that is not less than `name`, which may be a different name
  // or the end, so both are checked, the end before it is dereferenced.
  if (it == sorted.end() || attrs[*it].name() != name) return nullptr;
  return &attrs[*it];
}

// The pointers refer to the body's own attributes and hold only as long as the tree. The order is
// the same with or without an index.
std::vector<const Attribute*> Body::SortedAttributes() const {
  const std::span<const Attribute> attrs = attributes();
  std::vector<const Attribute*> out;
  out.reserve(attrs.size());
  if (sorted_index_ != nullptr) {
    for (std::uint32_t i : std::span(sorted_index_, attrs.size())) out.push_back(&attrs[i]);
    return out;
  }
  for (const Attribute& a : attrs) out.push_back(&a);
  std::stable_sort(out.begin(), out.end(),
                   [](const Attribute* a, const Attribute* b) { return a->name() < b->name(); });
  return out;
}

namespace {

std::optional<std::string_view> BytesBetween(const std::shared_ptr<const std::string>& bytes,
                                             int start, int end) {
  // The order matters: once start is at least 0 and end at least start, end is not negative and
  // its cast to size_t is exact. An empty range at the very end of the bytes passes and gives "",
  // not nullopt.
  if (!bytes || start < 0 || end < start || static_cast<std::size_t>(end) > bytes->size()) {
    return std::nullopt;
  }
  return std::string_view(*bytes).substr(static_cast<std::size_t>(start),
                                         static_cast<std::size_t>(end - start));
}

}  // namespace

std::optional<std::string_view> File::SourceText(const Range& range) const {
  return BytesBetween(bytes, range.start.byte, range.end.byte);
}

// Only the offsets are used; the source named by `range` is not compared with this file, so the
// caller must pair them correctly.
std::optional<std::string_view> File::SourceText(const SourceRange& range) const {
  return BytesBetween(bytes, range.start.byte, range.end.byte);
}

}  // namespace kelvane::hcl
