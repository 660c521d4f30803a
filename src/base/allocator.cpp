#include "base/allocator.hpp"

#include <mimalloc.h>

#include <cerrno>
#include <new>

namespace kelvane::base {

void UseLargeAllocatorPages() { mi_option_set(mi_option_large_os_pages, 1); }

namespace {

// Called by the allocator for each error it finds, before it gives up; only running out of
// memory is turned into an exception, every other error keeps the allocator's own handling.
void OnAllocatorError(int err, void* /*arg*/) {
  if (err == ENOMEM) throw std::bad_alloc();
}

}  // namespace

void ThrowBadAllocWhenOutOfMemory() { mi_register_error(&OnAllocatorError, nullptr); }

}  // namespace kelvane::base
