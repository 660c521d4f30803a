/*
 * Turns a parsed HCL body into a JSON value by walking its syntax tree. Bodies recurse through
 * their blocks, and each attribute's expression becomes either a JSON value or a text that still
 * reads as HCL. Two walks share the work: one yields JSON values, the other yields template text
 * for the parts of a template and for object keys. Whatever neither can rewrite is copied from the
 * source bytes by its span, so the File has to stay alive during the conversion. Failures pass
 * upwards, gaining a prefix at each level.
 */
#include "hcl/to_json.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "hcl/eval.hpp"

namespace kelvane::hcl {
namespace {

using nlohmann::json;

// Literal template text is escaped so that the result still reads as the same template.
std::string EscapeTemplateText(std::string_view text) {
  // A source text "$${x}" was decoded to "${x}" by the parser, and this restores the first form.
  // Neither replacement creates the sequence that the other looks for.
  return base::ReplaceAll(base::ReplaceAll(text, "${", "$${"), "%{", "%%{");
}

json LiteralJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return v.AsBool();
    case Value::Kind::kNumber:
      // The number travels as decimal text rather than as a double, so 12345678901234567890123.25
      // keeps all its digits.
      return base::ExactNumber(v.AsNumber().String());
    case Value::Kind::kString:
      return v.AsString();
    default:
      // Null ends up here, as does any kind without a case above.
      return nullptr;
  }
}

class Converter {
 public:
  // src_ is a view into the File's bytes, not a copy. Without bytes it is empty, and source forms
  // come out as "${}".
  explicit Converter(const File& file) : src_(file.bytes ? *file.bytes : std::string_view()) {}

  Result<json> ConvertBody(const Body& body) {
    json object = json::object();
    for (const Block& block : body.blocks()) {
      if (auto merged = MergeBlock(object, block); !merged) {
        return FailWrap(merged.error(), "convert block");
      }
    }
    // Attributes come after all blocks because assignment overwrites: `x { a = 1 }` with `x = 2`
    // gives {"x":2}.
    for (const Attribute& attr : body.attributes()) {
      auto value = ConvertExpression(*attr.expr);
      if (!value) return FailWrap(value.error(), "convert expression");
      object[attr.name()] = std::move(*value);
    }
    return object;
  }

 private:
  // Walks from `object` down the type word and all labels but the last, creating objects as
  // needed, then appends the block's body to the array under the final key. For `resource "t" "n"`
  // that is the array at resource.t.n; for a block without labels the type word itself is the
  // final key.
  Result<void> MergeBlock(json& object, const Block& block) {
    json* place = &object;
    std::vector<std::string_view> keys{block.type()};
    keys.insert(keys.end(), block.labels().begin(), block.labels().end());
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      auto it = place->find(keys[i]);
      if (it == place->end()) {
        place = &((*place)[std::string(keys[i])] = json::object());
      } else if (it->is_object()) {
        place = &*it;
      } else {
        // An array from a block with fewer labels is in the way, as when `tag {}` comes before
        // `tag "a" "b" {}`.
        return Fail("Unable to convert Block to JSON: {}.{}", block.type(),
                    fmt::join(block.labels(), "."));
      }
    }
    // The nested body is built as a separate value, so `place` still points into `object`
    // afterwards.
    auto body = ConvertBody(*block.body);
    if (!body) return FailWrap(body.error(), "convert body");
    std::string last(keys.back());
    auto it = place->find(last);
    if (it == place->end()) {
      (*place)[last] = json::array({std::move(*body)});
    } else if (it->is_array()) {
      it->push_back(std::move(*body));
    } else {
      // The final key already holds an object, made by an earlier block with more labels, such as
      // `tag "a" {}` before `tag {}`.
      return Fail("invalid HCL detected for {} block, cannot have blocks with and without labels",
                  base::Quote(last));
    }
    return {};
  }

  Result<json> ConvertExpression(const Expr& e) {
    switch (e.kind()) {
      case ExprKind::kLiteralValue:
        return LiteralJson(e.As<LiteralValueExpr>()->value());
      case ExprKind::kUnaryOp: {
        // Only an operator directly on a literal is evaluated: -2 becomes a number, while -x stays
        // "${-x}".
        if (!e.As<UnaryOpExpr>()->val->Is<LiteralValueExpr>()) return SourceForm(e);
        EvalResult r = EvaluateConstant(e);
        // Any diagnostic fails the conversion, whatever its severity.
        if (!r.diagnostics.empty()) return Fail(Error(r.diagnostics.String()));
        return LiteralJson(r.value);
      }
      case ExprKind::kTemplate:
        return TemplateText(*e.As<TemplateExpr>());
      case ExprKind::kTemplateWrap:
        // The wrapper leaves no trace in the result, so "${1}" gives the number 1 and not a
        // string.
        return ConvertExpression(*e.As<TemplateWrapExpr>()->wrapped);
      case ExprKind::kTupleCons: {
        json array = json::array();
        for (const ExprPtr& item : e.As<TupleConsExpr>()->exprs()) {
          KELVANE_TRY(json value, ConvertExpression(*item));
          array.push_back(std::move(value));
        }
        return array;
      }
      case ExprKind::kObjectCons: {
        json object = json::object();
        for (const ObjectConsItem& item : e.As<ObjectConsExpr>()->items()) {
          KELVANE_TRY(json value, ConvertExpression(*item.value));
          // A repeated key keeps its last value: { k = 1, k = 2 } gives {"k":2}.
          object[KeyText(*item.key)] = std::move(value);
        }
        return object;
      }
      default:
        return SourceForm(e);
    }
  }

  // A bare (or dotted) name is its text as written; any other key its template text.
  std::string KeyText(const ObjectConsKeyExpr& key) {
    // A key in parentheses is an expression, so (var.k) takes the other path and becomes
    // "${(var.k)}", while a.b stays "a.b".
    if (!key.force_non_literal() && key.wrapped->Is<ScopeTraversalExpr>()) {
      return SourceText(key.wrapped->span());
    }
    return TextPart(*key.wrapped);
  }

  std::string TemplateText(const TemplateExpr& t) {
    std::string text;
    for (const ExprPtr& part : t.parts()) text += TextPart(*part);
    return text;
  }

  // An expression inside a template, written back as template text.
  std::string TextPart(const Expr& e) {
    switch (e.kind()) {
      case ExprKind::kLiteralValue: {
        const Value v = e.As<LiteralValueExpr>()->value();
        if (v.IsNull()) return "null";
        return EscapeTemplateText(PrimitiveToString(v).value_or(""));
      }
      case ExprKind::kTemplate:
        return TemplateText(*e.As<TemplateExpr>());
      case ExprKind::kTemplateWrap:
        return TextPart(*e.As<TemplateWrapExpr>()->wrapped);
      case ExprKind::kConditional: {
        const auto& c = *e.As<ConditionalExpr>();
        std::string text =
            "%{if " + SourceText(c.condition->span()) + "}" + TextPart(*c.true_result);
        std::string otherwise = TextPart(*c.false_result);
        // An else branch without text is dropped, whether or not the source spelled it out.
        if (!otherwise.empty()) text += "%{else}" + otherwise;
        return text + "%{endif}";
      }
      case ExprKind::kTemplateJoin: {
        const ForExpr& f = *e.As<TemplateJoinExpr>()->tuple;
        std::string text = "%{for ";
        if (!f.key_var.empty()) text.append(f.key_var).append(", ");
        text.append(f.val_var).append(" in ").append(SourceText(f.coll_expr->span())).append("}");
        return text + TextPart(*f.val_expr) + "%{endfor}";
      }
      default:
        return SourceForm(e);
    }
  }

  std::string SourceForm(const Expr& e) { return "${" + SourceText(e.span()) + "}"; }

  // The source bytes of a range, taking a ")" that directly follows it as well.
  std::string SourceText(const SourceRange& r) {
    auto start = static_cast<std::size_t>(r.start.byte);
    auto end = static_cast<std::size_t>(r.end.byte);
    // A negative offset turns into a huge value in the casts above and is caught here too; a range
    // outside the source gives an empty text.
    if (start > src_.size() || end > src_.size() || end < start) return {};
    // The range may stop at the very end of the source, so the size is tested before the next byte
    // is read.
    if (end < src_.size() && src_[end] == ')') ++end;
    return std::string(src_.substr(start, end - start));
  }

  std::string_view src_;
};

}  // namespace

Result<nlohmann::json> ConvertHCLToJSON(const File& file) {
  if (!file.body) return nlohmann::json::object();
  Converter converter(file);
  auto body = converter.ConvertBody(*file.body);
  if (!body) return FailWrap(body.error(), "convert body");
  return body;
}

}  // namespace kelvane::hcl
