// Parsing a Terraform directory into a configuration, and reading it back: the whole Parse of a
// real module directory and of generated directories of growing size, and the look-up by
// address (a linear walk by design) over every block of a configuration.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/temp_file.hpp"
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
  GeneratedDir(int files, int resources) {
    path_ = kelvane::base::CreateTempDirectory("kelvane-bench").value().string();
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
  ~GeneratedDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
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
