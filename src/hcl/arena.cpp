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

void Arena::NewBlock(std::size_t at_least) {
  const std::size_t size = std::max(next_block_, at_least + sizeof(char*));
  next_block_ = later_blocks_;
  char* block = new char[size];
  std::memcpy(block, &blocks_, sizeof blocks_);
  blocks_ = block;
  cur_ = block + sizeof(char*);
  end_ = block + size;
}

}  // namespace kelvane::hcl
