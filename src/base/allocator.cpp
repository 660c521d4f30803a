#include "base/allocator.hpp"

#include <mimalloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace kelvane::base {

void UseLargeAllocatorPages() {
  mi_option_set(mi_option_large_os_pages, 1);
  // The option reaches only the memory the allocator maps from now on. Its first segment was
  // mapped before main, for the allocations of start-up, and keeps serving this thread until it
  // is full: advise huge pages for it as well, which saves a large share of the page faults of
  // a command (about 40 % for `import inspect` of a large configuration). Segments are 32 MiB,
  // aligned to their size; the advice is only a hint, so a range that is not (all) the
  // allocator's costs nothing.
  constexpr std::uintptr_t kSegmentSize = std::uintptr_t{1} << 25;
  void* probe = mi_malloc(1);
  if (probe == nullptr) return;
  const std::uintptr_t segment = reinterpret_cast<std::uintptr_t>(probe) & ~(kSegmentSize - 1);
  ::madvise(reinterpret_cast<void*>(segment), kSegmentSize, MADV_HUGEPAGE);
  mi_free(probe);
}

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
