/*
 * Makes two allocator calls before the command line runs and returns its status.
 */
#include "base/allocator.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  kelvane::base::UseLargeAllocatorPages();
  kelvane::base::ThrowBadAllocWhenOutOfMemory();
  return kelvane::cli::Main(argc, argv);
}
