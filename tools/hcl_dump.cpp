// hcl_dump FILE: prints the syntax-tree dump of one HCL file (or its error list, exiting 1).
// The file name in ranges and messages is the file's base name.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "hcl/parser.hpp"
#include "tools/hcl/dump.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hcl_dump FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hcl_dump: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string name = std::filesystem::path(argv[1]).filename().string();
  const auto result = kelvane::hcl::ParseConfig(std::move(bytes).str(), name);
  std::cout << kelvane::hcl::DumpParseJson(result);
  return result.diagnostics.HasErrors() ? 1 : 0;
}
