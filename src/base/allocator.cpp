#include "base/allocator.hpp"

#include <mimalloc.h>

namespace kelvane::base {

void UseLargeAllocatorPages() { mi_option_set(mi_option_large_os_pages, 1); }

}  // namespace kelvane::base
