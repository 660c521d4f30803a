/*
 * Reads constant string attributes out of a parsed HCL body and forwards text to the shared short
 * hash.
 */
#include "parser/hcl_support.hpp"

#include "parser/blocks.hpp"
#include "utils/hash.hpp"

namespace kelvane::parser {

std::string ShortHashOf(std::string_view text) { return utils::ShortHash(text); }

// Stand-in until the HCL-to-JSON conversion lands.
Result<nlohmann::json> ConvertBodyToJSON(const hcl::File&) { return nlohmann::json::object(); }

// Gives nullopt both for a missing attribute and for one whose value isn't a plain string literal,
// so callers can't tell the two apart.
std::optional<std::string> ConstantStringAttribute(const hcl::Body& body, std::string_view name) {
  const hcl::Attribute* attribute = body.FindAttribute(name);
  if (attribute == nullptr) return std::nullopt;
  const auto* tmpl = attribute->expr->As<hcl::TemplateExpr>();
  if (tmpl == nullptr || !tmpl->IsStringLiteral()) return std::nullopt;
  std::string out;
  for (const hcl::ExprPtr& part : tmpl->parts) {
    const auto* literal = part->As<hcl::LiteralValueExpr>();
    // One part that isn't a literal string discards the text gathered so far.
    if (literal == nullptr || !literal->value.IsString()) return std::nullopt;
    out += literal->value.AsString();
  }
  return out;
}

}  // namespace kelvane::parser
