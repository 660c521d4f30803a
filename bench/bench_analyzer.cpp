// Reference analysis speed: the largest module directory of the shared corpus (by .tf bytes),
// and generated configurations of N resources that reference each other (N up to 10,000), to
// show that the cost grows about linearly with the number of blocks. Parsing is done once,
// outside the timed loop; only the analysis is timed.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analyzer/analyzer.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"

namespace {

namespace fs = std::filesystem;
using kelvane::Context;
using kelvane::parser::TFConfiguration;

// The directory whose .tf files directly inside it hold the most bytes.
fs::path LargestCorpusDirectory() {
  const fs::path corpus = fs::path(KELVANE_SHARED_DIR) / "corpus";
  std::map<fs::path, std::uintmax_t> bytes;
  if (fs::is_directory(corpus)) {
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      if (entry.is_regular_file() && entry.path().extension() == ".tf") {
        bytes[entry.path().parent_path()] += entry.file_size();
      }
    }
  }
  auto largest = std::max_element(bytes.begin(), bytes.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  return largest == bytes.end() ? fs::path() : largest->first;
}

void Analyze(benchmark::State& state, const TFConfiguration& config) {
  Context ctx;
  for (auto _ : state) {
    auto graph = kelvane::analyzer::Analyzer().AnalyzeHCLBlocks(ctx, config);
    if (!graph) {
      state.SkipWithError(graph.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize(graph->Size());
  }
  state.counters["blocks"] = static_cast<double>(config.TFBlocksCount());
}

void BM_AnalyzeLargestCorpusDirectory(benchmark::State& state) {
  kelvane::lib::SendJSONTo(nullptr);
  static const fs::path dir = LargestCorpusDirectory();
  if (dir.empty()) {
    state.SkipWithError("shared corpus not found");
    return;
  }
  Context ctx;
  auto config =
      kelvane::parser::NewTFParser({kelvane::parser::WithBaseDirectory(dir.string())})->Parse(ctx);
  if (!config) {
    state.SkipWithError(config.error().What().c_str());
    return;
  }
  state.SetLabel(dir.filename().string());
  Analyze(state, **config);
}
BENCHMARK(BM_AnalyzeLargestCorpusDirectory)->Unit(benchmark::kMillisecond);

// N resources in a chain: each reads a variable, a local value, a data source and the two
// resources before it, and depends on the one before it.
std::string GeneratedConfiguration(int resources) {
  std::string text = R"(
variable "ami" {}
locals {
  common_tags = { team = "core" }
}
data "aws_ami" "base" {}
provider "aws" {}
)";
  for (int i = 0; i < resources; ++i) {
    const int a = std::max(i - 1, 0);
    const int b = std::max(i - 2, 0);
    text += fmt::format(R"(
resource "aws_instance" "r{0}" {{
  ami           = var.ami
  image         = data.aws_ami.base.id
  subnet_id     = aws_instance.r{1}.subnet_id
  tags          = merge(local.common_tags, {{ prev = aws_instance.r{2}.id, name = "r{0}" }})
  user_data     = file("init.sh")
  provider      = aws
  depends_on    = [aws_instance.r{1}]
  ebs_block_device {{
    volume_size = length(aws_instance.r{1}.ebs_block_device)
  }}
}}
)",
                        i, a, b);
  }
  return text;
}

void BM_AnalyzeGeneratedResources(benchmark::State& state) {
  kelvane::lib::SendJSONTo(nullptr);
  const int resources = static_cast<int>(state.range(0));
  Context ctx;
  auto config = kelvane::parser::TFParser::ParseSources(
      ctx, "/generated", {{"main.tf", GeneratedConfiguration(resources)}});
  if (!config) {
    state.SkipWithError(config.error().What().c_str());
    return;
  }
  Analyze(state, **config);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AnalyzeGeneratedResources)
    ->RangeMultiplier(2)
    ->Range(1250, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
