#pragma once

// Arena: the memory that one parsed file's syntax tree lives in. The File owns it, and every
// node, list and decoded name of the tree is allocated from it and freed with it in one go:
// allocation is a pointer bump, nodes refer to each other by plain pointers, and nothing is
// counted per node. Objects that own memory of their own (a literal's Value) are registered
// for destruction when they are made, and destroyed, last made first, with the arena.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::hcl {

class Arena {
 public:
  // An arena for the tree of a source of `source_size` bytes (which sizes its blocks).
  explicit Arena(std::size_t source_size = 0);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(std::size_t size, std::size_t align) {
    const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
    if (cur_ == nullptr || static_cast<std::size_t>(end_ - cur_) < pad + size) [[unlikely]] {
      return AllocateSlow(size, align);
    }
    void* p = cur_ + pad;
    cur_ += pad + size;
    return p;
  }

  // A T made in the arena; destroyed with it when T needs destroying.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    T* p = NewUndestroyed<T>(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) DestroyWith(p);
    return p;
  }

  // A T made in the arena that is not destroyed with it unless DestroyWith is called for it:
  // for objects whose destructor, in the case at hand, has nothing to free.
  template <typename T, typename... Args>
  T* NewUndestroyed(Args&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // Destroys `p`, made by NewUndestroyed, with the arena.
  template <typename T>
  void DestroyWith(T* p) {
    auto* f = static_cast<Finalizer*>(Allocate(sizeof(Finalizer), alignof(Finalizer)));
    *f = Finalizer{p, [](void* o) { static_cast<T*>(o)->~T(); }, finalizers_};
    finalizers_ = f;
  }

  // A copy of `items` in the arena (items that need no destroying).
  template <typename T>
  std::span<const T> Copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* p = static_cast<T*>(Allocate(items.size_bytes(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), items.size_bytes());
    return {p, items.size()};
  }

  // A copy of `text` in the arena.
  std::string_view Copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

 private:
  // The objects to destroy, last made first, as a list in the arena itself.
  struct Finalizer {
    void* object;
    void (*destroy)(void*);
    Finalizer* next;
  };

  // Allocate when the current block has no room: a new block, or for a large piece a block of
  // its own, so that what is left of the current one is still used.
  void* AllocateSlow(std::size_t size, std::size_t align);
  // A block of `size` bytes linked in after the newest one; its first usable byte.
  char* LinkBlock(std::size_t size, bool newest);

  char* blocks_ = nullptr;  // the newest block; each block starts with a pointer to the one before
  Finalizer* finalizers_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_;
  std::size_t later_blocks_;
};

}  // namespace kelvane::hcl
