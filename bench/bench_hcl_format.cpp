// Canonical formatting speed over the real-world corpus: every .tf file under the shared corpus,
// formatted as it is and in its scrambled form (which makes the formatter move every space).
// Reports bytes per second of input.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hcl/format.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadAll(const fs::path& root, std::string_view suffix) {
  std::vector<fs::path> paths;
  if (fs::is_directory(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.ends_with(suffix)) paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> files;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.push_back(std::move(bytes).str());
  }
  return files;
}

void FormatAll(benchmark::State& state, const std::vector<std::string>& files) {
  if (files.empty()) {
    state.SkipWithError("shared corpus not found");
    return;
  }
  std::size_t bytes = 0;
  for (const std::string& f : files) bytes += f.size();
  for (auto _ : state) {
    for (const std::string& f : files) benchmark::DoNotOptimize(kelvane::hcl::Format(f));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_FormatCorpus(benchmark::State& state) {
  static const auto files = ReadAll(fs::path(KELVANE_SHARED_DIR) / "corpus", ".tf");
  FormatAll(state, files);
}
BENCHMARK(BM_FormatCorpus)->Unit(benchmark::kMillisecond);

void BM_FormatScrambledCorpus(benchmark::State& state) {
  static const auto files =
      ReadAll(fs::path(KELVANE_SHARED_DIR) / "hcl-conformance" / "fmt" / "corpus", ".tf");
  FormatAll(state, files);
}
BENCHMARK(BM_FormatScrambledCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
