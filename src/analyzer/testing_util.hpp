#pragma once

// Test helpers of the analyzer: log capture, expression parsing and the analysis of small
// configurations given as text.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/analyzer.hpp"
#include "base/context.hpp"
#include "hcl/parser.hpp"
#include "lib/logger.hpp"
#include "lib/testing_util.hpp"
#include "parser/parser.hpp"

namespace kelvane::analyzer::testing {

using lib::testing::LogCapture;

// A parsed expression together with the file that owns it (and the bytes its ranges point
// into).
struct ParsedExpr {
  hcl::ExprPtr expr = nullptr;
  std::shared_ptr<const hcl::File> file;
};

inline ParsedExpr ParseExpr(const std::string& text) {
  hcl::ExprParseResult parsed = hcl::ParseExpression(text, "expr.tf");
  EXPECT_FALSE(parsed.diagnostics.HasErrors()) << text << ": " << parsed.diagnostics.String();
  return {parsed.expr, parsed.file};
}

// A configuration parsed from texts (file name, content) and its analysis.
struct Analysis {
  std::shared_ptr<parser::TFConfiguration> config;
  Result<TFHCLGraph> graph = Fail("not analysed");

  const AnalyzedHCLBlock& Block(const std::string& address) const {
    const AnalyzedHCLBlock* block = graph->Get(HCLBlockAddress(address));
    if (block == nullptr) {
      ADD_FAILURE() << "no analysed block " << address;
      std::abort();
    }
    return *block;
  }
};

inline Analysis AnalyzeSources(const std::vector<std::pair<std::string, std::string>>& files) {
  Context ctx;
  Analysis out;
  auto config = parser::TFParser::ParseSources(ctx, "/src", files);
  if (!config) {
    ADD_FAILURE() << "parse failed: " << config.error().What();
    return out;
  }
  out.config = *config;
  out.graph = Analyzer().AnalyzeHCLBlocks(ctx, *out.config);
  return out;
}

inline Analysis AnalyzeSource(const std::string& main_tf) {
  return AnalyzeSources({{"main.tf", main_tf}});
}

}  // namespace kelvane::analyzer::testing
