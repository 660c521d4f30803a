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
#include "parser/parser.hpp"

namespace kelvane::analyzer::testing {

// Installs itself as the process log handler (debug level) for its lifetime and keeps the
// records.
class LogCapture : public lib::Handler {
 public:
  static std::shared_ptr<LogCapture> Install() {
    auto capture = std::make_shared<LogCapture>();
    lib::SetLogHandler(capture);
    return capture;
  }
  bool Enabled(lib::Level) const override { return true; }
  void Handle(const lib::Record& record) override { records.push_back(record); }

  int Count(lib::Level level, std::string_view message) const {
    int n = 0;
    for (const lib::Record& r : records) n += r.level == level && r.message == message;
    return n;
  }

  std::vector<lib::Record> records;
};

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
