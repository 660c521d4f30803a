#include "base/allocator.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  kelvane::base::UseLargeAllocatorPages();
  return kelvane::cli::Main(argc, argv);
}
