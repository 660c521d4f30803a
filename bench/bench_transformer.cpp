// Transformer speed on generated configurations of N resources (N up to 5,000) that reference
// each other, a local value, a variable and a data source, plus an output per resource: the
// local-modules step, the module-calls step and the outputs step, each timed alone, to show
// that the cost grows about linearly with the number of blocks. Parsing and analysis run once,
// outside the timed loops.

#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "analyzer/analyzer.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "strategy/import_strategy.hpp"
#include "transformer/transformer.hpp"

namespace {

using kelvane::Context;
namespace transformer = kelvane::transformer;

// Builds one source text in which resource i refers to resource i-1 through both prev and
// depends_on, so the references form a chain as long as the configuration. For i = 2 the text
// holds `prev = aws_instance.r1.id` and `depends_on = [aws_instance.r1]`; resource 0 has none
// before it and gets `null` and an empty list. The first literal isn't formatted, so its braces
// are single, while those in the loop are doubled for fmt.
std::string GeneratedConfiguration(int resources) {
  std::string text = R"(
variable "ami" {}
locals {
  tags = { team = "core" }
}
data "aws_vpc" "main" {}
)";
  for (int i = 0; i < resources; ++i) {
    text += fmt::format(R"(
resource "aws_instance" "r{0}" {{
  ami    = var.ami
  vpc_id = data.aws_vpc.main.id
  tags   = local.tags
  prev   = {1}
  # aws_instance.r{0} in a comment stays
  depends_on = [{2}]
}}
output "o{0}" {{
  value = aws_instance.r{0}.id
}}
)",
                        i, i > 0 ? fmt::format("aws_instance.r{}.id", i - 1) : "null",
                        i > 0 ? fmt::format("aws_instance.r{}", i - 1) : "");
  }
  return text;
}

// What the timed steps read: metadata is the input of the module-calls step and index, made from
// it, the input of the outputs step. A null transformer marks a preparation that failed.
struct Prepared {
  std::unique_ptr<transformer::Transformer> transformer;
  transformer::BlockToModuleCallMetadata metadata;
  transformer::ModuleCallIndex index;
  size_t blocks = 0;
};

// Prepares each size once and keeps it until exit, so the three benchmarks share the work;
// references into a std::map stay valid as other sizes are added. A failed parse or analysis
// leaves a default entry under its size, which later calls return without trying again.
const Prepared& Prepare(int resources) {
  static std::map<int, Prepared> cache;
  auto it = cache.find(resources);
  if (it != cache.end()) return it->second;
  kelvane::lib::SendJSONTo(nullptr);
  Context ctx;
  Prepared p;
  auto config = kelvane::parser::TFParser::ParseSources(
      ctx, "/src", {{"main.tf", GeneratedConfiguration(resources)}});
  if (!config) return cache[resources];
  auto graph = kelvane::analyzer::Analyzer().AnalyzeHCLBlocks(ctx, **config);
  if (!graph) return cache[resources];
  auto strategy =
      kelvane::strategy::NewLocalModulesAtRootRemoteModulesNestedStrategy(ctx, **config);
  p.blocks = (*config)->TFBlocksCount();
  p.transformer = std::move(*transformer::NewTransformer(
      ctx, *config, std::make_shared<const kelvane::analyzer::TFHCLGraph>(std::move(*graph)),
      &strategy, "v4"));
  auto local = p.transformer->LocalModulesIndexProvider()(ctx);
  // Gives each block address found in the local modules a call named after the address itself;
  // emplace keeps the first entry if an address comes twice.
  for (const auto& [_, ref] : *local) {
    for (const auto& address : ref.BlockAddresses()) {
      p.metadata.emplace(address, transformer::ModuleCallMetadata(address.String()));
    }
  }
  p.index = *p.transformer->RootModuleCallsTransformer()(ctx, p.metadata);
  return cache[resources] = std::move(p);
}

template <typename Step>
void Run(benchmark::State& state, Step step) {
  // Runs before the timing loop, so the preparation isn't measured.
  const Prepared& p = Prepare(static_cast<int>(state.range(0)));
  if (!p.transformer) {
    state.SkipWithError("could not prepare the configuration");
    return;
  }
  Context ctx;
  for (auto _ : state) {
    auto result = step(p, ctx);
    if (!result) {
      state.SkipWithError(result.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["blocks"] = static_cast<double>(p.blocks);
  state.SetComplexityN(state.range(0));
}

void BM_LocalModules(benchmark::State& state) {
  Run(state, [](const Prepared& p, const Context& ctx) {
    return p.transformer->LocalModulesIndexProvider()(ctx);
  });
}
void BM_ModuleCalls(benchmark::State& state) {
  Run(state, [](const Prepared& p, const Context& ctx) {
    return p.transformer->RootModuleCallsTransformer()(ctx, p.metadata);
  });
}
void BM_Outputs(benchmark::State& state) {
  Run(state, [](const Prepared& p, const Context& ctx) {
    return p.transformer->OutputsTransformer()(ctx, p.index);
  });
}

// Range gives the sizes 50, 100, 1000 and 5000: both ends and the powers of ten between them.
BENCHMARK(BM_LocalModules)
    ->RangeMultiplier(10)
    ->Range(50, 5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ModuleCalls)
    ->RangeMultiplier(10)
    ->Range(50, 5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Outputs)
    ->RangeMultiplier(10)
    ->Range(50, 5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
