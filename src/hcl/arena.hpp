#pragma once

// NodeArena: the memory that one parse allocates its syntax-tree nodes from. Nodes are still
// ordinary std::shared_ptr objects (made with std::allocate_shared and an ArenaAllocator), so
// every node can be kept and shared on its own; each node's control block holds a reference to
// the arena, and the arena frees its memory in one go when the last node is gone. Allocation is
// a pointer bump, and freeing a node returns nothing, which keeps parsing fast and the heap
// unfragmented.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvane::hcl {

class NodeArena {
 public:
  // A new arena with one reference (the creator's), for the nodes of a source of `source_size`
  // bytes (which sizes its blocks).
  static NodeArena* Create(std::size_t source_size);

  // While the parser builds the tree, only its thread can see the arena, so references are
  // counted without atomic operations; Seal() hands them over when the parse is done.
  void Ref() {
    if (building_) {
      ++building_refs_;
    } else {
      refs_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void Unref() {
    if (building_) {
      --building_refs_;
      return;
    }
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }
  // Ends the building phase (call from the building thread, before the nodes are shared).
  void Seal() {
    building_ = false;
    refs_.fetch_add(building_refs_, std::memory_order_relaxed);
    building_refs_ = 0;
  }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
    if (cur_ == nullptr || static_cast<std::size_t>(end_ - cur_) < pad + size) {
      NewBlock(size + align);
      pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
    }
    void* p = cur_ + pad;
    cur_ += pad + size;
    return p;
  }

 private:
  NodeArena(std::size_t first_block, std::size_t later_blocks)
      : next_block_(first_block), later_blocks_(later_blocks) {}
  ~NodeArena();
  // Deletes the arena once the last reference is gone; out of line, so that code inlining
  // Unref does not see the delete (g++ then warns of a use after free it cannot rule out).
  void Destroy();
  void NewBlock(std::size_t at_least);

  std::atomic<long> refs_{1};
  bool building_ = true;
  long building_refs_ = 0;
  std::vector<char*> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_;
  std::size_t later_blocks_;
};

// A std allocator over a NodeArena; every copy holds a reference to the arena.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(NodeArena* arena) : arena_(arena) { arena_->Ref(); }
  ArenaAllocator(const ArenaAllocator& other) : arena_(other.arena_) { arena_->Ref(); }
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena()) {
    arena_->Ref();
  }
  ArenaAllocator& operator=(const ArenaAllocator&) = delete;
  ~ArenaAllocator() { arena_->Unref(); }

  T* allocate(std::size_t n) {
    return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) {}  // the arena frees everything at once

  NodeArena* arena() const { return arena_; }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena_ == other.arena();
  }

 private:
  NodeArena* arena_;
};

}  // namespace kelvane::hcl
