#include "hcl/arena.hpp"

#include <algorithm>
#include <cstring>

namespace kelvane::hcl {

namespace {
constexpr std::size_t kMinBlock = 1024;
constexpr std::size_t kMaxBlock = 1 << 20;
// A tree takes somewhat more than its source's size: the first block holds most of it, and
// later blocks are small so that little stays unused at the end.
constexpr std::size_t kFirstBlockPerSourceByte = 1;
constexpr std::size_t kLaterBlockDivisor = 8;
}  // namespace

Arena::Arena(std::size_t source_size)
    : next_block_(std::clamp(source_size * kFirstBlockPerSourceByte, kMinBlock, kMaxBlock)),
      later_blocks_(std::clamp(source_size / kLaterBlockDivisor, kMinBlock, kMaxBlock)) {}

Arena::~Arena() {
  for (Finalizer* f = finalizers_; f != nullptr; f = f->next) f->destroy(f->object);
  while (blocks_ != nullptr) {
    char* previous;
    std::memcpy(&previous, blocks_, sizeof previous);
    delete[] blocks_;
    blocks_ = previous;
  }
}

void* Arena::AllocateSlow(std::size_t size, std::size_t align) {
  const std::size_t needed = size + align + sizeof(char*);
  char* start;
  if (cur_ != nullptr && needed > later_blocks_ / 2) {
    // A large piece: its own block, behind the current one.
    start = LinkBlock(needed, false);
  } else {
    const std::size_t block_size = std::max(next_block_, needed);
    next_block_ = later_blocks_;
    start = LinkBlock(block_size, true);
    cur_ = start;
    end_ = start + (block_size - sizeof(char*));
  }
  const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(start) % align) % align;
  void* p = start + pad;
  if (start == cur_) cur_ += pad + size;
  return p;
}

char* Arena::LinkBlock(std::size_t size, bool newest) {
  char* block = new char[size];
  if (newest || blocks_ == nullptr) {
    std::memcpy(block, &blocks_, sizeof blocks_);
    blocks_ = block;
  } else {
    // After the newest block, which stays the one being filled.
    char* next;
    std::memcpy(&next, blocks_, sizeof next);
    std::memcpy(block, &next, sizeof next);
    std::memcpy(blocks_, &block, sizeof block);
  }
  return block + sizeof(char*);
}

}  // namespace kelvane::hcl
