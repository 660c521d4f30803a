#include "hcl/arena.hpp"

#include <algorithm>

namespace kelvane::hcl {

namespace {
constexpr std::size_t kMinBlock = 1024;
constexpr std::size_t kMaxBlock = 1 << 20;
// Nodes take about three to four times the source size: the first block holds most of them, and
// later blocks are small so that little stays unused at the end.
constexpr std::size_t kFirstBlockPerSourceByte = 3;
constexpr std::size_t kLaterBlockDivisor = 2;
}  // namespace

NodeArena* NodeArena::Create(std::size_t source_size) {
  const std::size_t first =
      std::clamp(source_size * kFirstBlockPerSourceByte, kMinBlock, kMaxBlock);
  const std::size_t later = std::clamp(source_size / kLaterBlockDivisor, kMinBlock, kMaxBlock);
  return new NodeArena(first, later);
}

NodeArena::~NodeArena() {
  for (char* b : blocks_) delete[] b;
}

void NodeArena::Destroy() { delete this; }

void NodeArena::NewBlock(std::size_t at_least) {
  const std::size_t size = std::max(next_block_, at_least);
  next_block_ = later_blocks_;
  blocks_.push_back(new char[size]);
  cur_ = blocks_.back();
  end_ = cur_ + size;
}

}  // namespace kelvane::hcl
