// The whole platform import (`kelvane import tessary` into a Tessary) of a generated
// configuration of 1,000 resources, in process, against the fake platform on 127.0.0.1 (its own
// threads in this process). Every iteration imports into a fresh platform.
//
// Counters: the requests sent, the time the fake spent serving them ("server_ms"), and the
// client's own time per request: the import's time less the server's, divided by the requests
// ("client_us_per_request"; it includes reading, analysing and transforming the configuration,
// so it is an upper bound of what the API client adds to each request). Target: under 1 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

#include "base/context.hpp"
#include "bench/generated_config.hpp"
#include "cli/root.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace {

using kelvane::fakes::FakePlatform;

void BM_PlatformImportGenerated(benchmark::State& state) {
  const auto resources = static_cast<int>(state.range(0));
  const auto source = kelvane::bench::GenerateConfiguration(resources, 200);
  auto started = FakePlatform::Start({.token = "bench-token", .project = "bench"});
  if (!started) {
    state.SkipWithError(started.error().What().c_str());
    return;
  }
  std::unique_ptr<FakePlatform> fake = std::move(*started);
  const std::vector<std::string> args = {
      "import",         "tessary",   "--mute", "--input-tf-source-dir", source.string(),
      "--tessary-name", "bench",     "--url",  fake->BaseURL(),         "--token",
      "bench-token",    "--project", "bench"};
  double requests = 0;
  double server_us = 0;
  double total_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fake->Reset();
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    kelvane::cli::RootCommand root;
    std::ostringstream sink;
    if (!root.Execute(kelvane::Context(), args, sink, sink)) state.SkipWithError("import failed");
    total_us +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    for (const auto& entry : fake->Journal()) {
      requests += 1;
      server_us += static_cast<double>(entry.handling.count());
    }
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["requests"] = requests / iterations;
  state.counters["server_ms"] = server_us / iterations / 1000;
  state.counters["client_us_per_request"] = (total_us - server_us) / requests;
}

BENCHMARK(BM_PlatformImportGenerated)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
