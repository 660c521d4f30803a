// hcl_fmt FILE: prints the canonical formatting of one HCL file ("-" reads standard input).
// Formatting changes only white space, so it also works on a file with syntax errors.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "hcl/format.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hcl_fmt FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  std::ostringstream bytes;
  if (path == "-") {
    bytes << std::cin.rdbuf();
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "hcl_fmt: cannot read %s\n", path.c_str());
      return 2;
    }
    bytes << in.rdbuf();
  }
  const std::string formatted = kelvane::hcl::Format(std::move(bytes).str());
  std::fwrite(formatted.data(), 1, formatted.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
