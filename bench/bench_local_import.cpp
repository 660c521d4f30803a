// Speed and memory of a whole local import (`kelvane import tessary --local-import`): the
// largest module directory of the corpus, and generated configurations of 1,000 and 10,000
// resources spread over 200 files, to show how time and memory grow.
//
// Time is the benchmark's own (one full command run per iteration, in process), into a fresh
// output directory, and for the generated configurations also over the previous run's output
// (which the import first removes); and into a memory file system (/dev/shm), which leaves out
// what the disk's file system costs for creating 10,000 directories and 30,000 files (on a
// virtual machine's ext4 that alone can take longer than the import's own work). Memory is the peak
// resident set of a child process that runs one import ("peak_rss_MB"), so that it holds only that
// run. Target for 10,000 resources: under 1 s and under 500 MB.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/context.hpp"
#include "base/fs.hpp"
#include "bench/generated_config.hpp"
#include "cli/root.hpp"
#include "lib/logger.hpp"

namespace {

namespace fs = std::filesystem;
using kelvane::bench::GenerateConfiguration;
using kelvane::bench::LargestCorpusDirectory;
using kelvane::bench::WorkDir;

constexpr const char* kImportOnceFlag = "--import-once";

bool ImportOnce(const fs::path& source, const fs::path& out) {
  kelvane::cli::RootCommand root;
  std::ostringstream sink;
  auto result =
      root.Execute(kelvane::Context(),
                   {"import", "tessary", "--mute", "--input-tf-source-dir", source.string(),
                    "--local-import", "--local-import-dir", out.string()},
                   sink, sink);
  return result.has_value();
}

// The peak resident set of this process so far, in kB (VmHWM).
long PeakRssKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The peak resident set, in MB, of a new process (this program, started again) that runs one
// import and prints its own peak: a fresh process holds nothing of the benchmark's memory (the
// peak that wait4 reports would include the benchmark's own pages at the fork).
double ChildPeakRssMB(const fs::path& source, const fs::path& out) {
  const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' " +
                              std::string(kImportOnceFlag) + " '" + source.string() + "' '" +
                              out.string() + "'";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kb = -1;
  if (std::fscanf(child, "%ld", &kb) != 1) kb = -1;
  if (::pclose(child) != 0) return -1;
  return static_cast<double>(kb) / 1024.0;
}

// `wipe_previous`: each timed import replaces the output of the one before (whose removal is
// part of the import); otherwise the output directory is removed outside the timing, so the
// import writes into a fresh directory.
// `out_parent` is where the output directory is made (the work directory by default).
void RunImportBenchmark(benchmark::State& state, const fs::path& source, double resources,
                        bool wipe_previous, const fs::path& out_parent = WorkDir()) {
  if (source.empty()) {
    state.SkipWithError("shared corpus not found");
    return;
  }
  const fs::path out = out_parent / "out";
  // The first run writes the default strategy file; every timed run then reads it.
  if (!ImportOnce(source, out)) {
    state.SkipWithError("import failed");
    return;
  }
  for (auto _ : state) {
    if (!wipe_previous) {
      state.PauseTiming();
      fs::remove_all(out);
      state.ResumeTiming();
    }
    if (!ImportOnce(source, out)) state.SkipWithError("import failed");
  }
  if (!wipe_previous) fs::remove_all(out);
  state.counters["peak_rss_MB"] = ChildPeakRssMB(source, out);
  state.counters["resources"] = resources;
}

void BM_LocalImportGenerated(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  RunImportBenchmark(state, GenerateConfiguration(resources, 200), resources, false);
}
BENCHMARK(BM_LocalImportGenerated)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A directory of its own in /dev/shm, made on first use (empty when there is none) and removed
// at the end.
fs::path g_memory_output_parent;

const fs::path& MemoryOutputParent() {
  if (g_memory_output_parent.empty() && fs::is_directory("/dev/shm")) {
    auto made = kelvane::base::CreateUniqueDirectory("/dev/shm/kelvane-bench-out");
    if (made) g_memory_output_parent = std::move(*made);
  }
  return g_memory_output_parent;
}

void BM_LocalImportGeneratedToMemory(benchmark::State& state) {
  const fs::path parent = MemoryOutputParent();
  if (parent.empty()) {
    state.SkipWithError("no memory file system at /dev/shm");
    return;
  }
  const int resources = static_cast<int>(state.range(0));
  RunImportBenchmark(state, GenerateConfiguration(resources, 200), resources, false, parent);
}
BENCHMARK(BM_LocalImportGeneratedToMemory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LocalImportGeneratedOverPreviousOutput(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  RunImportBenchmark(state, GenerateConfiguration(resources, 200), resources, true);
}
BENCHMARK(BM_LocalImportGeneratedOverPreviousOutput)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_LocalImportLargestCorpusDirectory(benchmark::State& state) {
  RunImportBenchmark(state, LargestCorpusDirectory(), 0, false);
}
BENCHMARK(BM_LocalImportLargestCorpusDirectory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Log records go nowhere: the benchmark measures the import, not the terminal.
  kelvane::lib::SendJSONTo(nullptr);
  if (argc == 4 && std::string(argv[1]) == kImportOnceFlag) {
    if (!ImportOnce(argv[2], argv[3])) return 1;
    std::printf("%ld\n", PeakRssKB());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  if (!g_memory_output_parent.empty()) fs::remove_all(g_memory_output_parent, ignored);
  return 0;
}
