#pragma once

// The generated configurations of the import benchmarks.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/temp_file.hpp"

namespace kelvane::bench {

namespace fs = std::filesystem;

// A directory of the benchmark's own under the temporary directory, made once per process.
inline fs::path WorkDir() {
  static const fs::path dir = base::CreateTempDirectory("kelvane-bench-import").value();
  return dir;
}

// File `f` (from 0) of a configuration of `resources` resources in `files` files: every file
// declares a variable and a local value, and every resource refers to the variable, the local
// value and the resource before it in its file; one output per file reads the file's last
// resource.
inline std::string GeneratedFileText(int resources, int files, int f) {
  const int per_file = resources / files;
  std::ostringstream text;
  text << "variable \"ami_" << f << "\" {\n  type    = string\n  default = \"ami-" << f
       << "\"\n}\n\n";
  text << "locals {\n  name_" << f << " = \"app-${var.ami_" << f << "}\"\n}\n\n";
  for (int r = 0; r < per_file; ++r) {
    text << "resource \"aws_instance\" \"r" << f << "_" << r << "\" {\n";
    text << "  ami           = var.ami_" << f << "\n";
    text << "  instance_type = \"t3.micro\"\n";
    text << "  tags          = { Name = \"${local.name_" << f << "}-" << r << "\" }\n";
    if (r > 0) text << "  subnet_id     = aws_instance.r" << f << "_" << (r - 1) << ".id\n";
    text << "}\n\n";
  }
  text << "output \"last_" << f << "\" {\n  value = aws_instance.r" << f << "_" << (per_file - 1)
       << ".id\n}\n";
  return text.str();
}

// That configuration, written once per process as file_0.tf, file_1.tf, ...
inline fs::path GenerateConfiguration(int resources, int files) {
  const fs::path dir = WorkDir() / ("generated-" + std::to_string(resources));
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  for (int f = 0; f < files; ++f) {
    std::ofstream(dir / ("file_" + std::to_string(f) + ".tf"))
        << GeneratedFileText(resources, files, f);
  }
  return dir;
}

// The corpus module directory with the most .tf bytes, copied so that the import may write
// its strategy file into it (the copy keeps the whole repository for relative module paths).
inline fs::path LargestCorpusDirectory() {
  const fs::path corpus = fs::path(KELVANE_SHARED_DIR) / "corpus";
  if (!fs::is_directory(corpus)) return {};
  std::map<fs::path, std::uintmax_t> sizes;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".tf") {
      sizes[entry.path().parent_path()] += entry.file_size();
    }
  }
  fs::path largest;
  std::uintmax_t best = 0;
  for (const auto& [dir, size] : sizes) {
    if (size > best) {
      best = size;
      largest = dir;
    }
  }
  const fs::path relative = fs::relative(largest, corpus);
  const fs::path copy = WorkDir() / "corpus";
  if (!fs::exists(copy)) fs::copy(corpus, copy, fs::copy_options::recursive);
  return copy / relative;
}

}  // namespace kelvane::bench
