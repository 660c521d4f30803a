// Parsing speed and memory of the HCL layer: every corpus file, and generated 1 MB and 10 MB
// files (made by repeating the corpus) to show that time and memory grow linearly.
//
// Memory is measured with counting global allocation functions: "peak_x_input" is the largest
// growth of the heap during one parse (tokens, tree and diagnostics; the input buffer is moved
// into the parse and not counted), divided by the input size: for each corpus file on its own
// (the largest, and the worst ratio, which tiny files give), for the whole corpus parsed with
// every result kept ("all_kept", as the file cache keeps them), for the generated files, and for
// the 200 files of the generated root of 10,000 resources that the import benchmarks use, every
// result kept. The timed loops include freeing each result (in the root's, after the last file,
// as a run that keeps its file cache does). Targets: peak under 3x the input, 200 MB/s on one
// core.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/generated_config.hpp"
#include "hcl/lexer.hpp"
#include "hcl/parser.hpp"

namespace {

// ---- Counting allocator ------------------------------------------------------------------------

std::size_t g_live = 0;
std::size_t g_peak = 0;

void* CountedAlloc(std::size_t n) {
  // The size is stored in front of the block so that delete can subtract it.
  void* p = std::malloc(n + sizeof(std::max_align_t));
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  g_live += n;
  g_peak = std::max(g_peak, g_live);
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - sizeof(std::max_align_t);
  g_live -= *static_cast<std::size_t*>(base);
  std::free(base);
}

}  // namespace

// Every form that pairs with the deletes below is replaced, the nothrow ones too (the standard
// library's temporary buffers use them): an allocator that overrides operator new itself
// (mimalloc does) must never see a block of this one.
void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  return operator new(n, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

namespace fs = std::filesystem;
using kelvane::hcl::ParseConfig;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Input {
  std::string name;
  std::string bytes;
};

// Every .tf file of the shared corpus; a small built-in sample when the corpus is absent.
const std::vector<Input>& Corpus() {
  static const std::vector<Input> corpus = [] {
    std::vector<Input> files;
    const fs::path dir = fs::path(KELVANE_SHARED_DIR) / "corpus";
    if (fs::is_directory(dir)) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".tf") {
          files.push_back({entry.path().filename().string(), ReadAll(entry.path())});
        }
      }
    }
    if (files.empty()) {
      files.push_back({"sample.tf", R"(resource "aws_instance" "web" {
  ami           = data.aws_ami.ubuntu.id
  instance_type = var.size
  tags = merge(local.tags, { Name = "web-${count.index}" })
  dynamic "ebs" {
    for_each = [for d in var.disks : d if d.enabled]
    content {
      size = ebs.value.size * 2
    }
  }
  user_data = <<-EOT
    #!/bin/sh
    echo ${var.greeting}
  EOT
}
)"});
    }
    std::sort(files.begin(), files.end(),
              [](const Input& a, const Input& b) { return a.name < b.name; });
    return files;
  }();
  return corpus;
}

std::size_t CorpusBytes() {
  std::size_t n = 0;
  for (const Input& f : Corpus()) n += f.bytes.size();
  return n;
}

// The corpus repeated until the text reaches `size` bytes. Corpus files hold blocks (and no
// top-level attributes), so the repetition is still a valid file.
std::string Generated(std::size_t size) {
  std::string out;
  out.reserve(size + 70000);
  while (out.size() < size) {
    for (const Input& f : Corpus()) {
      out += f.bytes;
      out += '\n';
      if (out.size() >= size) break;
    }
  }
  return out;
}

// Peak heap growth while parsing `bytes` once. The input is copied first and moved in, as a
// caller that read a file would do, so the input itself is not counted.
std::size_t PeakDuringParse(const std::string& bytes) {
  std::string input = bytes;
  const std::size_t base = g_live;
  g_peak = g_live;
  {
    auto result = ParseConfig(std::move(input), "bench.tf");
    benchmark::DoNotOptimize(result);
  }
  return g_peak - base;
}

// Peak heap growth while parsing every corpus file and keeping every result, as the program's
// file cache does; the inputs are copied first and moved in, as above.
std::size_t PeakDuringCorpusParse(const std::vector<Input>& corpus) {
  std::vector<std::string> inputs;
  inputs.reserve(corpus.size());
  for (const Input& f : corpus) inputs.push_back(f.bytes);
  std::vector<kelvane::hcl::ParseResult> kept;
  kept.reserve(corpus.size());
  const std::size_t base = g_live;
  g_peak = g_live;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    kept.push_back(ParseConfig(std::move(inputs[i]), corpus[i].name));
  }
  benchmark::DoNotOptimize(kept);
  return g_peak - base;
}

void BM_ParseCorpus(benchmark::State& state) {
  const auto& corpus = Corpus();
  for (auto _ : state) {
    for (const Input& f : corpus) {
      auto result = ParseConfig(f.bytes, f.name);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
  double worst = 0;
  std::size_t largest = 0;
  std::size_t largest_peak = 0;
  for (const Input& f : corpus) {
    if (f.bytes.empty()) continue;
    const std::size_t peak = PeakDuringParse(f.bytes);
    worst = std::max(worst, static_cast<double>(peak) / static_cast<double>(f.bytes.size()));
    if (f.bytes.size() > largest) largest = f.bytes.size(), largest_peak = peak;
  }
  state.counters["files"] = static_cast<double>(corpus.size());
  state.counters["peak_x_input_all_kept"] =
      static_cast<double>(PeakDuringCorpusParse(corpus)) / static_cast<double>(CorpusBytes());
  state.counters["peak_x_input_largest"] =
      static_cast<double>(largest_peak) / static_cast<double>(largest);
  state.counters["peak_x_input_worst"] = worst;
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

void BM_LexCorpus(benchmark::State& state) {
  const auto& corpus = Corpus();
  for (auto _ : state) {
    for (const Input& f : corpus) {
      auto result = kelvane::hcl::LexConfig(f.bytes, kelvane::hcl::FileName(f.name));
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}
BENCHMARK(BM_LexCorpus)->Unit(benchmark::kMillisecond);

void BM_ParseGenerated(benchmark::State& state) {
  const std::string text = Generated(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto result = ParseConfig(text, "generated.tf");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["input_mb"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_x_input"] =
      static_cast<double>(PeakDuringParse(text)) / static_cast<double>(text.size());
}
BENCHMARK(BM_ParseGenerated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The generated root of 10,000 resources in 200 files, in memory.
const std::vector<Input>& GeneratedRoot() {
  static const std::vector<Input> files = [] {
    constexpr int kResources = 10000;
    constexpr int kFiles = 200;
    std::vector<Input> out;
    for (int f = 0; f < kFiles; ++f) {
      out.push_back({"file_" + std::to_string(f) + ".tf",
                     kelvane::bench::GeneratedFileText(kResources, kFiles, f)});
    }
    return out;
  }();
  return files;
}

void BM_ParseGeneratedRoot(benchmark::State& state) {
  const auto& root = GeneratedRoot();
  std::size_t bytes = 0;
  for (const Input& f : root) bytes += f.bytes.size();
  for (auto _ : state) {
    std::vector<kelvane::hcl::ParseResult> kept;
    kept.reserve(root.size());
    for (const Input& f : root) kept.push_back(ParseConfig(f.bytes, f.name));
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["input_mb"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_x_input_all_kept"] =
      static_cast<double>(PeakDuringCorpusParse(root)) / static_cast<double>(bytes);
}
BENCHMARK(BM_ParseGeneratedRoot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
