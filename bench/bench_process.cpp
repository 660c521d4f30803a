// Whole-process times of the built kelvane program, as a user sees them: start-up, reading and
// parsing the configuration, the command's work and the exit, on the generated configuration of
// 10,000 resources in 200 files and on the largest module directory of the corpus.
//
//   inspect             `kelvane import inspect`, its report sent to /dev/null
//   local_import_fresh  `kelvane import tessary --local-import` into a directory that does not
//                       exist yet (removed outside the timing)
//   local_import_over   the same over the previous run's output (whose removal is the import's)
//
// Each iteration starts the program once and waits for it; the time is the wall time from the
// start to the exit (manual time). Run with --benchmark_repetitions=N: the "min" aggregate is the
// figure to compare on a busy machine. "max_rss_MB" is the peak resident set of the last run.
// Targets for 10,000 resources: inspect at most about 80 ms, fresh local import under 0.8 s.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/generated_config.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelvane::bench::GenerateConfiguration;
using kelvane::bench::LargestCorpusDirectory;
using kelvane::bench::WorkDir;

struct RunResult {
  bool ok = false;
  double seconds = 0;
  double max_rss_mb = 0;
};

// Runs the program with `args`, its output sent to /dev/null; the wall time to its exit.
RunResult RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = KELVANE_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

fs::path Source(int which) {
  return which == 0 ? GenerateConfiguration(10000, 200) : LargestCorpusDirectory();
}

void Report(benchmark::State& state, const RunResult& last) {
  state.counters["max_rss_MB"] = last.max_rss_mb;
}

// Arg 0: the generated 10,000 resources; arg 1: the largest corpus module directory.
void BM_Inspect(benchmark::State& state) {
  const fs::path source = Source(static_cast<int>(state.range(0)));
  if (source.empty()) return state.SkipWithError("shared corpus not found");
  RunResult last;
  for (auto _ : state) {
    last = RunProgram({"import", "inspect", "--input-tf-source-dir", source.string()});
    if (!last.ok) return state.SkipWithError("inspect failed");
    state.SetIterationTime(last.seconds);
  }
  Report(state, last);
}

std::vector<std::string> ImportArgs(const fs::path& source, const fs::path& out) {
  return {"import",
          "tessary",
          "--mute",
          "--input-tf-source-dir",
          source.string(),
          "--local-import",
          "--local-import-dir",
          out.string()};
}

void RunImport(benchmark::State& state, bool over_previous) {
  const fs::path source = Source(static_cast<int>(state.range(0)));
  if (source.empty()) return state.SkipWithError("shared corpus not found");
  const fs::path out = WorkDir() / "process-out";
  // The first run writes the default strategy file; every timed run then reads it.
  if (!RunProgram(ImportArgs(source, out)).ok) return state.SkipWithError("import failed");
  RunResult last;
  for (auto _ : state) {
    if (!over_previous) fs::remove_all(out);
    last = RunProgram(ImportArgs(source, out));
    if (!last.ok) return state.SkipWithError("import failed");
    state.SetIterationTime(last.seconds);
  }
  fs::remove_all(out);
  Report(state, last);
}

void BM_LocalImportFresh(benchmark::State& state) { RunImport(state, false); }
void BM_LocalImportOverPrevious(benchmark::State& state) { RunImport(state, true); }

double Min(const std::vector<double>& v) {
  double m = v.empty() ? 0 : v.front();
  for (double x : v) m = std::min(m, x);
  return m;
}

BENCHMARK(BM_Inspect)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalImportFresh)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalImportOverPrevious)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  return 0;
}
