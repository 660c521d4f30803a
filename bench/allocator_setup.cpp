// Compiled into every benchmark program: the allocator is set up as the kelvane program sets it
// up in main, before anything is measured.

#include "base/allocator.hpp"

namespace {

[[gnu::constructor]] void SetUpAllocator() { kelvane::base::UseLargeAllocatorPages(); }

}  // namespace
