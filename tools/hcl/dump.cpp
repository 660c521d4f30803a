/*
 * Turns a parse result into JSON text by walking the syntax tree and building strings from the
 * leaves up. Blocks and bodies call each other, as do expressions and their fields, so recursion
 * goes as deep as the input nests. Each function returns a finished piece of JSON, which Object or
 * Array pastes into its parent unchanged. Nothing is shared between calls, and no state outlives a
 * dump.
 */
#include "tools/hcl/dump.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/json_string.hpp"

namespace kelvane::hcl {
namespace {

// The reference dump escapes strings as encoding/json does without HTML escaping, with \u0008
// and \u000c for backspace and form feed, and with invalid UTF-8 bytes kept as they are.
constexpr base::JsonStringStyle kDumpStringStyle{
    .escape_html = false, .short_control_escapes = false, .replace_invalid_utf8 = false};

// Object keys and JsonString values both come through here, so a change to the style reaches both.
void AppendJsonString(std::string& out, std::string_view s) {
  base::AppendJsonString(out, s, kDumpStringStyle);
}

// Returns the text quoted and escaped, ready to be a member value. Raw text handed to Object::Add
// without this step would break the document.
std::string JsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

// A JSON object whose members are written in key order, whatever order they were added in.
class Object {
 public:
  // The value must already be valid JSON, since Render copies it verbatim. Returning the object
  // allows chained calls, also on a temporary, which lives until the Render at the end of the
  // chain has returned its string.
  Object& Add(std::string_view key, std::string value) {
    members_.emplace_back(key, std::move(value));
    return *this;
  }
  std::string Render() {
    // Sorting here makes the order of Add calls irrelevant to the output. Keys compare by
    // character, so "label_ranges" precedes "labels" because '_' is less than 's'. Equal keys are
    // not merged: both would be written, in no fixed order, so callers must add each key once.
    std::sort(members_.begin(), members_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, members_[i].first);
      out += ':';
      out += members_[i].second;
    }
    out += '}';
    return out;
  }

 private:
  // Keys are views, not copies, so their text must outlive the object; the callers here pass
  // string literals. Values are owned.
  std::vector<std::pair<std::string_view, std::string>> members_;
};

// Needs only size() and indexing from the container, and keeps its order. The callback must return
// finished JSON: pieces 1 and 2 give [1,2], and an empty container gives [].
template <typename Items, typename F>
std::string Array(const Items& items, F&& render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += render(items[i]);
  }
  out += ']';
  return out;
}

std::string RangeJson(const Range& r) {
  return fmt::format("[{},{},{},{},{},{}]", r.start.line, r.start.column, r.start.byte, r.end.line,
                     r.end.column, r.end.byte);
}

std::string Bool(bool b) { return b ? "true" : "false"; }

// Writes an object with a single member whose key tells the kind, so the string "true" gives
// {"string":"true"} and the boolean gives {"bool":"true"} without the inner quotes.
std::string ValueJson(const Value& v) {
  Object o;
  switch (v.kind()) {
    case Value::Kind::kString:
      o.Add("string", JsonString(v.AsString()));
      break;
    case Value::Kind::kNumber:
      // The number goes out as a JSON string, so a reader cannot round it while parsing the dump.
      o.Add("number", JsonString(v.AsNumber().String()));
      break;
    case Value::Kind::kBool:
      o.Add("bool", Bool(v.AsBool()));
      break;
    case Value::Kind::kNull:
      o.Add("null", "true");
      break;
    case Value::Kind::kUnknown:
      o.Add("unknown", JsonString("dynamic"));
      break;
    // Any other kind is reduced to its name; the contents of such a value do not appear in the
    // dump.
    default:
      o.Add("other", JsonString(KindName(v.kind())));
      break;
  }
  return o.Render();
}

// The step's type shows only in which key stands beside "range". An index step nests the whole
// ValueJson object, which keeps the number 0 distinct from the string "0".
std::string StepJson(const TraversalStep& step) {
  Object o;
  o.Add("range", RangeJson(step.range()));
  switch (step.type()) {
    case TraversalStep::Type::kRoot:
      o.Add("root", JsonString(step.name()));
      break;
    case TraversalStep::Type::kAttr:
      o.Add("attr", JsonString(step.name()));
      break;
    case TraversalStep::Type::kIndex:
      o.Add("index", ValueJson(step.key()));
      break;
    case TraversalStep::Type::kSplat:
      o.Add("splat", "true");
      break;
  }
  return o.Render();
}

// Declared early because expression lists and fields need it, while its definition needs
// AddExprFields.
std::string ExprJson(const Expr* e);

std::string ExprListJson(ExprList exprs) {
  return Array(exprs, [](const ExprPtr& e) { return ExprJson(e); });
}

std::string TraversalJson(const Traversal& t) { return Array(t, StepJson); }

// Adds the members particular to one kind to an object that already holds "kind" and "range", so
// no case may reuse those two keys. The class given to As must match the case, as the result is
// dereferenced unchecked. A kind without a case would be dumped with its kind and range alone.
void AddExprFields(Object& o, const Expr& e) {
  switch (e.kind()) {
    case ExprKind::kLiteralValue:
      o.Add("value", ValueJson(e.As<LiteralValueExpr>()->value()));
      break;
    case ExprKind::kScopeTraversal:
      o.Add("traversal", TraversalJson(e.As<ScopeTraversalExpr>()->traversal()));
      break;
    case ExprKind::kRelativeTraversal: {
      const auto& x = *e.As<RelativeTraversalExpr>();
      o.Add("source", ExprJson(x.source)).Add("traversal", TraversalJson(x.traversal()));
      break;
    }
    case ExprKind::kIndex: {
      const auto& x = *e.As<IndexExpr>();
      o.Add("collection", ExprJson(x.collection))
          .Add("key", ExprJson(x.key))
          .Add("open_range", RangeJson(x.open_range))
          .Add("bracket_range", RangeJson(x.bracket_range));
      break;
    }
    case ExprKind::kSplat: {
      const auto& x = *e.As<SplatExpr>();
      o.Add("source", ExprJson(x.source))
          .Add("each", ExprJson(x.each))
          .Add("item", ExprJson(x.item))
          .Add("marker_range", RangeJson(x.marker_range));
      break;
    }
    // Has no members of its own, so its dump is just the kind and range.
    case ExprKind::kAnonSymbol:
      break;
    case ExprKind::kFunctionCall: {
      const auto& x = *e.As<FunctionCallExpr>();
      o.Add("name", JsonString(x.name))
          .Add("args", ExprListJson(x.args()))
          .Add("expand_final", Bool(x.expand_final))
          .Add("name_range", RangeJson(x.name_range()))
          .Add("open_paren_range", RangeJson(x.open_paren_range()))
          .Add("close_paren_range", RangeJson(x.close_paren_range()));
      break;
    }
    case ExprKind::kConditional: {
      const auto& x = *e.As<ConditionalExpr>();
      o.Add("condition", ExprJson(x.condition))
          .Add("true_result", ExprJson(x.true_result))
          .Add("false_result", ExprJson(x.false_result));
      break;
    }
    case ExprKind::kUnaryOp: {
      const auto& x = *e.As<UnaryOpExpr>();
      o.Add("op", JsonString(OperationName(x.op)))
          .Add("val", ExprJson(x.val))
          .Add("symbol_range", RangeJson(x.symbol_range));
      break;
    }
    case ExprKind::kBinaryOp: {
      const auto& x = *e.As<BinaryOpExpr>();
      o.Add("op", JsonString(OperationName(x.op)))
          .Add("lhs", ExprJson(x.lhs))
          .Add("rhs", ExprJson(x.rhs));
      break;
    }
    case ExprKind::kTupleCons: {
      const auto& x = *e.As<TupleConsExpr>();
      o.Add("exprs", ExprListJson(x.exprs())).Add("open_range", RangeJson(x.open_range()));
      break;
    }
    case ExprKind::kObjectCons: {
      const auto& x = *e.As<ObjectConsExpr>();
      o.Add("items", Array(x.items(),
                           [](const ObjectConsItem& item) {
                             // Each item becomes a key/value pair inside an array, not a member of
                             // a JSON object, because its key is itself an expression. This also
                             // keeps source items with equal keys apart and in the order of
                             // items().
                             return Object()
                                 .Add("key", ExprJson(item.key))
                                 .Add("value", ExprJson(item.value))
                                 .Render();
                           }))
          .Add("open_range", RangeJson(x.open_range()));
      break;
    }
    case ExprKind::kObjectConsKey: {
      const auto& x = *e.As<ObjectConsKeyExpr>();
      o.Add("wrapped", ExprJson(x.wrapped)).Add("force_non_literal", Bool(x.force_non_literal()));
      break;
    }
    case ExprKind::kFor: {
      const auto& x = *e.As<ForExpr>();
      o.Add("key_var", JsonString(x.key_var))
          .Add("val_var", JsonString(x.val_var))
          .Add("coll_expr", ExprJson(x.coll_expr))
          .Add("key_expr", ExprJson(x.key_expr))
          .Add("val_expr", ExprJson(x.val_expr))
          .Add("cond_expr", ExprJson(x.cond_expr))
          .Add("group", Bool(x.group))
          .Add("open_range", RangeJson(x.open_range))
          .Add("close_range", RangeJson(x.close_range));
      break;
    }
    case ExprKind::kTemplate:
      o.Add("parts", ExprListJson(e.As<TemplateExpr>()->parts()));
      break;
    case ExprKind::kTemplateJoin:
      o.Add("tuple", ExprJson(e.As<TemplateJoinExpr>()->tuple));
      break;
    case ExprKind::kTemplateWrap:
      o.Add("wrapped", ExprJson(e.As<TemplateWrapExpr>()->wrapped));
      break;
    case ExprKind::kParentheses:
      o.Add("expression", ExprJson(e.As<ParenthesesExpr>()->expression));
      break;
  }
}

// Entry point for every expression node; children come back here through AddExprFields.
std::string ExprJson(const Expr* e) {
  // An absent child is written as null, not left out, so a node of a given kind has the same keys
  // whether or not its optional parts are set. The check must precede the calls to kind() and
  // range().
  if (e == nullptr) return "null";
  Object o;
  o.Add("kind", JsonString(ExprKindName(e->kind()))).Add("range", RangeJson(e->range()));
  AddExprFields(o, *e);
  return o.Render();
}

std::string BodyJson(const Body& body);

std::string AttributeJson(const Attribute* a) {
  return Object()
      .Add("equals_range", RangeJson(a->equals_range()))
      .Add("expr", ExprJson(a->expr))
      .Add("name", JsonString(a->name()))
      .Add("name_range", RangeJson(a->name_range()))
      .Add("src_range", RangeJson(a->src_range()))
      .Render();
}

// The body pointer is dereferenced without a check, so a block must have one.
std::string BlockJson(const Block& b) {
  const BlockLabels labels = b.labels();
  // Ranges are gathered in label order, so entry i of "label_ranges" belongs to entry i of
  // "labels". A block without labels gives two empty arrays.
  std::vector<SourceRange> label_ranges;
  for (std::size_t i = 0; i < labels.size(); ++i) label_ranges.push_back(labels.range(i));
  return Object()
      .Add("body", BodyJson(*b.body))
      .Add("close_brace_range", RangeJson(b.close_brace_range()))
      .Add("label_ranges", Array(label_ranges, RangeJson))
      .Add("labels", Array(labels, [](std::string_view l) { return JsonString(l); }))
      .Add("open_brace_range", RangeJson(b.open_brace_range()))
      .Add("type", JsonString(b.type()))
      .Add("type_range", RangeJson(b.type_range()))
      .Render();
}

// Attributes and blocks go into separate arrays, so how they were interleaved in the source can be
// told only from their ranges. Attributes follow the order of SortedAttributes, blocks that of
// blocks().
std::string BodyJson(const Body& body) {
  return Object()
      .Add("attributes", Array(body.SortedAttributes(), AttributeJson))
      .Add("blocks", Array(body.blocks(), BlockJson))
      .Add("end_range", RangeJson(body.end_range()))
      .Add("src_range", RangeJson(body.src_range))
      .Render();
}

// Keeps the order of the diagnostics and skips those that are not errors. An error without a
// subject gets a null range.
std::string ErrorsJson(const Diagnostics& diags) {
  std::string out = "[";
  bool first = true;
  for (const Diagnostic& d : diags) {
    if (d.severity != Severity::kError) continue;
    // The comma depends on what was written, not on the position: for a warning followed by two
    // errors, only the second error gets one.
    if (!first) out += ',';
    first = false;
    out += Object()
               .Add("detail", JsonString(d.detail))
               .Add("range", d.subject ? RangeJson(*d.subject) : "null")
               .Add("summary", JsonString(d.summary))
               .Render();
  }
  out += ']';
  return out;
}

}  // namespace

std::string DumpParseJson(const ParseResult& result) {
  Object doc;
  // The tree is read only when there are no errors, so result.file is not touched on a failed
  // parse. Diagnostics of lower severity do not appear in a successful dump.
  if (result.diagnostics.HasErrors()) {
    doc.Add("errors", ErrorsJson(result.diagnostics));
  } else {
    doc.Add("body", BodyJson(*result.file->body));
  }
  // The newline is added here and not in Render, which also produces the nested objects.
  return doc.Render() + "\n";
}

}  // namespace kelvane::hcl
