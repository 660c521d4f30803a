#include "hcl/arena.hpp"

#include <algorithm>

namespace kelvane::hcl {

namespace {
constexpr std::size_t kMinBlock = 512;
constexpr std::size_t kMaxBlock = 1 << 20;
}  // namespace

NodeArena* NodeArena::Create(std::size_t expected_bytes) {
  return new NodeArena(std::clamp(expected_bytes, kMinBlock, kMaxBlock));
}

NodeArena::~NodeArena() {
  for (char* b : blocks_) delete[] b;
}

void NodeArena::NewBlock(std::size_t at_least) {
  const std::size_t size = std::max(next_block_, at_least);
  next_block_ = std::min(next_block_ * 2, kMaxBlock);
  blocks_.push_back(new char[size]);
  cur_ = blocks_.back();
  end_ = cur_ + size;
}

}  // namespace kelvane::hcl
