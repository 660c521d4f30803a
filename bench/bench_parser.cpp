// Parsing a Terraform directory into a configuration, and reading it back: the whole Parse of a
// real module directory, of generated directories of growing size and of directories of many
// small files (10,000 to 40,000: the time per file should stay the same), and the look-up by
// address (a linear walk by design) over every block of a configuration.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/temp_file.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"

namespace {

namespace fs = std::filesystem;
using kelvane::Context;
using kelvane::parser::HCLBlockAddress;
using kelvane::parser::NewTFParser;
using kelvane::parser::TFHCLBlock;
using kelvane::parser::WithBaseDirectory;

// A directory of `files` .tf files, each with a terraform block, a locals block, a module call,
// a variable and `resources` resources, plus two environments; removed at exit.
class GeneratedDir {
 public:
  GeneratedDir(int files, int resources) : GeneratedDir() {
    for (int f = 0; f < files; ++f) {
      std::string text = fmt::format(
          "terraform {{\n  required_version = \">= 1.{0}\"\n  required_providers {{\n"
          "    aws = {{ source = \"hashicorp/aws\" }}\n  }}\n}}\n"
          "locals {{\n  name_{0} = \"n{0}\"\n  tags_{0} = {{ team = \"t\", n = {0} }}\n}}\n"
          "variable \"v{0}\" {{\n  default = {0}\n}}\n"
          "module \"m{0}\" {{\n  source = \"./modules/m\"\n  count  = {0}\n"
          "  name   = \"${{local.name_{0}}}-x\"\n}}\n",
          f);
      for (int r = 0; r < resources; ++r) {
        text += fmt::format(
            "resource \"aws_s3_bucket\" \"b{0}_{1}\" {{\n  bucket = \"${{var.v{0}}}-{1}\"\n"
            "  tags   = merge(local.tags_{0}, {{ index = {1} }})\n}}\n",
            f, r);
      }
      std::ofstream(fs::path(path_) / fmt::format("file_{:04}.tf", f)) << text;
    }
    fs::create_directories(fs::path(path_) / "env");
    std::ofstream(fs::path(path_) / "env" / "dev.tfvars") << "v0 = 1\nregion = \"eu\"\n";
    std::ofstream(fs::path(path_) / "env" / "dev_backend.tf")
        << "terraform {\n  backend \"s3\" {}\n}\n";
  }
  // A directory of `files` small .tf files, one resource each and nothing else.
  static std::unique_ptr<GeneratedDir> SmallFiles(int files) {
    std::unique_ptr<GeneratedDir> dir(new GeneratedDir());
    for (int f = 0; f < files; ++f) {
      std::ofstream(fs::path(dir->path_) / fmt::format("file_{:05}.tf", f)) << fmt::format(
          "resource \"aws_s3_bucket\" \"b{0}\" {{\n  bucket = \"bucket-{0}\"\n}}\n", f);
    }
    return dir;
  }
  ~GeneratedDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  GeneratedDir() : path_(kelvane::base::CreateTempDirectory("kelvane-bench").value().string()) {}

  std::string path_;
};

void BM_ParseGeneratedDirectory(benchmark::State& state) {
  GeneratedDir dir(static_cast<int>(state.range(0)), 20);
  size_t blocks = 0;
  for (auto _ : state) {
    auto config = NewTFParser({WithBaseDirectory(dir.path())})->Parse(Context());
    if (!config) {
      state.SkipWithError(config.error().What().c_str());
      return;
    }
    blocks = (*config)->TFBlocksCount();
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["blocks_per_second"] = benchmark::Counter(
      static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseGeneratedDirectory)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The whole Parse of a directory of many small files: linear in their number.
void BM_ParseManySmallFiles(benchmark::State& state) {
  kelvane::lib::SendJSONTo(nullptr);
  // Made once for each size (writing them takes longer than a parse) and kept until exit.
  static std::map<int, std::unique_ptr<GeneratedDir>> dirs;
  const int files = static_cast<int>(state.range(0));
  auto& dir = dirs[files];
  if (!dir) dir = GeneratedDir::SmallFiles(files);
  for (auto _ : state) {
    auto config = NewTFParser({WithBaseDirectory(dir->path())})->Parse(Context());
    if (!config) {
      state.SkipWithError(config.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize((*config)->TFBlocksCount());
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
  state.SetComplexityN(files);
}
// Real time: the files are parsed on every core.
BENCHMARK(BM_ParseManySmallFiles)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ParseCorpusDirectory(benchmark::State& state) {
  const fs::path dir = fs::path(KELVANE_SHARED_DIR) / "corpus" / "terraform-aws-eks";
  if (!fs::is_directory(dir)) {
    state.SkipWithError("shared corpus not found");
    return;
  }
  for (auto _ : state) {
    auto config = NewTFParser({WithBaseDirectory(dir.string())})->Parse(Context());
    if (!config) {
      state.SkipWithError(config.error().What().c_str());
      return;
    }
    benchmark::DoNotOptimize((*config)->InspectionReport(true));
  }
}
BENCHMARK(BM_ParseCorpusDirectory)->Unit(benchmark::kMillisecond);

// Every block looked up once by its address: quadratic in the number of blocks.
void BM_FindEveryBlock(benchmark::State& state) {
  GeneratedDir dir(static_cast<int>(state.range(0)), 20);
  auto config = NewTFParser({WithBaseDirectory(dir.path())})->Parse(Context());
  if (!config) {
    state.SkipWithError(config.error().What().c_str());
    return;
  }
  std::vector<HCLBlockAddress> addresses;
  (*config)->IterTFBlocks([&](const HCLBlockAddress& address, const TFHCLBlock&) {
    addresses.push_back(address);
    return true;
  });
  for (auto _ : state) {
    for (const HCLBlockAddress& address : addresses) {
      benchmark::DoNotOptimize((*config)->FindTFBlock(address));
    }
  }
  state.counters["blocks"] = static_cast<double>(addresses.size());
}
BENCHMARK(BM_FindEveryBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
