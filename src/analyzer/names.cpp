#include "analyzer/names.hpp"

#include <fmt/format.h>

#include "analyzer/expression_walk.hpp"
#include "base/strings.hpp"
#include "lib/logger.hpp"

namespace kelvane::analyzer {
namespace {

bool IsIdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Every allowed character is ASCII and every byte of a multi-byte (or invalid) UTF-8 sequence
// is outside the allowed set, so a run of disallowed code points is exactly a run of
// disallowed bytes: no decoding is needed.
std::string CollapseDisallowedRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (IsIdentifierByte(c)) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  return out;
}

std::string ReplaceDoubleUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') ++i;
  }
  return out;
}

constexpr std::string_view kEmptyVariableName = "temp_importer_empty_variable_name";

lib::Attr TraversalAnalysisAttr(const TraversalAnalysis& analysis) {
  return lib::GroupAttr(
      "traversalAnalysis",
      {{"otherBlockReferenceType", std::string(ToString(analysis.other_block_reference_type))},
       {"parentBlockAddress", analysis.parent_block_address.String()},
       {"refNamePrefix", analysis.ref_name_prefix},
       {"refNameSuffix", analysis.ref_name_suffix}});
}

bool IsBlockKindWord(std::string_view part) {
  return part == "data" || part == "module" || part == "resource";
}

class TraversalCollector final : public ExpressionVisitor {
 public:
  void OnScopeTraversal(const std::string& name, const hcl::ScopeTraversalExpr& expr,
                        const WalkScope& scope) override {
    std::string_view root = hcl::TraversalRootName(expr.traversal);
    found.push_back({name, &expr.traversal, expr.range(), scope.Binds(root), scope.in_object_key});
  }
  void OnRelativeTraversal(const std::string& name, const hcl::RelativeTraversalExpr& expr,
                           const WalkScope& scope) override {
    found.push_back({name, &expr.traversal, expr.range(), false, scope.in_object_key});
  }
  void OnFunctionCall(const std::string&, const hcl::FunctionCallExpr&) override {}

  std::vector<TraversalAttr> found;
};

}  // namespace

std::string SanitizeIdentifier(std::string_view text) {
  std::string out = ReplaceDoubleUnderscores(CollapseDisallowedRuns(text));
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::string VariableNameFromTraversalAnalysis(const Context& ctx,
                                              const TraversalAnalysis& analysis) {
  return VariableNameFromTraversalAnalysis(lib::GetLogger(ctx), analysis);
}

std::string VariableNameFromTraversalAnalysis(const lib::Logger& logger,
                                              const TraversalAnalysis& analysis) {
  if (analysis.ref_name_prefix.empty()) {
    logger.Warn("Traversal analysis refNamePrefix is empty", {TraversalAnalysisAttr(analysis)});
    return std::string(kEmptyVariableName);
  }
  std::vector<std::string> parts = base::Split(analysis.ref_name_prefix, ".");
  if (IsBlockKindWord(parts.front())) parts.erase(parts.begin());
  std::string candidate =
      fmt::format("{}_{}", base::JoinStrings(parts, "_"), analysis.ref_name_suffix);
  std::string name = SanitizeIdentifier(candidate);
  if (name.empty()) {
    logger.Warn("Generated variable name is empty", {TraversalAnalysisAttr(analysis)});
    return std::string(kEmptyVariableName);
  }
  return name;
}

std::vector<TraversalAttr> CollectTraversalsV2(const std::string& name, const hcl::Expr* expr) {
  TraversalCollector collector;
  WalkNamedExpression(name, expr, collector);
  return std::move(collector.found);
}

}  // namespace kelvane::analyzer
