#include "hcl/arena.hpp"

#include <algorithm>

namespace kelvane::hcl {

namespace {
constexpr std::size_t kMinBlock = 1024;
constexpr std::size_t kMaxBlock = 1 << 20;
// A tree takes somewhat more than its source's size: the first block holds most of it, and
// later blocks are small so that little stays unused at the end.
constexpr std::size_t kFirstBlockPerSourceByte = 1;
constexpr std::size_t kLaterBlockDivisor = 4;
}  // namespace

Arena::Arena(std::size_t source_size)
    : next_block_(std::clamp(source_size * kFirstBlockPerSourceByte, kMinBlock, kMaxBlock)),
      later_blocks_(std::clamp(source_size / kLaterBlockDivisor, kMinBlock, kMaxBlock)) {}

Arena::~Arena() {
  for (auto it = finalizers_.rbegin(); it != finalizers_.rend(); ++it) it->destroy(it->object);
  for (char* b : blocks_) delete[] b;
}

void Arena::NewBlock(std::size_t at_least) {
  const std::size_t size = std::max(next_block_, at_least);
  next_block_ = later_blocks_;
  blocks_.push_back(new char[size]);
  cur_ = blocks_.back();
  end_ = cur_ + size;
}

}  // namespace kelvane::hcl
