#include "analyzer/names.hpp"

#include "analyzer/expression_walk.hpp"
#include "lib/logger.hpp"

namespace kelvane::analyzer {
namespace {

bool IsIdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Appends the characters of one pass to `out` with every "__" pair made "_" (a third
// underscore is kept, so "___" gives "__").
class DoubleUnderscoreFilter {
 public:
  explicit DoubleUnderscoreFilter(std::string& out) : out_(out) {}
  void Push(char c) {
    if (absorb_ && c == '_') {
      absorb_ = false;
      return;
    }
    out_.push_back(c);
    absorb_ = c == '_';
  }

 private:
  std::string& out_;
  bool absorb_ = false;  // the last character kept was an underscore that may swallow one more
};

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
    std::string_view root = hcl::TraversalRootName(expr.traversal());
    found.push_back({name, expr.traversal(), expr.span(), scope.Binds(root), scope.in_object_key});
  }
  void OnRelativeTraversal(const std::string& name, const hcl::RelativeTraversalExpr& expr,
                           const WalkScope& scope) override {
    found.push_back({name, expr.traversal(), expr.span(), false, scope.in_object_key});
  }
  void OnFunctionCall(const std::string&, const hcl::FunctionCallExpr&) override {}

  std::vector<TraversalAttr> found;
};

}  // namespace

std::string SanitizeIdentifier(std::string_view text) {
  // Each run of disallowed characters becomes one "_"; then "__" pairs become "_". Every
  // allowed character is ASCII and every byte of a multi-byte (or invalid) UTF-8 sequence is
  // outside the allowed set, so a run of disallowed code points is exactly a run of disallowed
  // bytes: no decoding is needed. Both passes run at once.
  std::string out;
  out.reserve(text.size());
  DoubleUnderscoreFilter filter(out);
  bool in_run = false;
  for (char c : text) {
    if (IsIdentifierByte(c)) {
      filter.Push(c);
      in_run = false;
    } else if (!in_run) {
      filter.Push('_');
      in_run = true;
    }
  }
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
  // The prefix's parts joined by "_" (without a leading block kind word), then "_" and the
  // suffix.
  std::string_view prefix = analysis.ref_name_prefix;
  const size_t first_dot = prefix.find('.');
  if (IsBlockKindWord(prefix.substr(0, first_dot))) {
    prefix =
        first_dot == std::string_view::npos ? std::string_view() : prefix.substr(first_dot + 1);
  }
  std::string candidate;
  candidate.reserve(prefix.size() + 1 + analysis.ref_name_suffix.size());
  for (char c : prefix) candidate.push_back(c == '.' ? '_' : c);
  candidate.append("_").append(analysis.ref_name_suffix);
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
