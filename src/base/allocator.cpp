#include "base/allocator.hpp"

#include <mimalloc.h>

#include <cerrno>
#include <new>

namespace kelvane::base {

void UseLargeAllocatorPages() { mi_option_set(mi_option_large_os_pages, 1); }

namespace {

// Called by the allocator for each error it finds, before it gives up; only running out of
// memory is turned into an exception, every other error keeps the allocator's own handling.
// Throwing allocates the exception, which may fail the same way: that inner failure returns
// null instead, so that the runtime takes the exception from its emergency reserve rather than
// recursing until the stack is gone.
void OnAllocatorError(int err, void* /*arg*/) {
  thread_local bool throwing = false;
  if (err != ENOMEM || throwing) return;
  throwing = true;
  struct Reset {
    ~Reset() { throwing = false; }
  } reset;
  throw std::bad_alloc();
}

}  // namespace

void ThrowBadAllocWhenOutOfMemory() { mi_register_error(&OnAllocatorError, nullptr); }

}  // namespace kelvane::base
