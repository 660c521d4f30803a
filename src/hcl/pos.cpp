#include "hcl/pos.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <fmt/core.h>

namespace kelvane::hcl {
namespace {

// Interned names live until the process ends. Entries sit in fixed-size chunks that never move,
// so reading a name needs no lock; id 0 is the empty name.
class NameTable {
 public:
  static constexpr std::uint32_t kChunkBits = 10;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr std::uint32_t kMaxChunks = 1u << 14;

  std::uint32_t Intern(std::string_view name) {
    if (name.empty()) return 0;
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    if (next_ == kChunkSize * kMaxChunks) std::abort();  // 16 million distinct file names
    const std::uint32_t id = next_++;
    std::atomic<const std::string*>* chunk = chunks_[id >> kChunkBits].load();
    if (chunk == nullptr) {
      chunk = new std::atomic<const std::string*>[kChunkSize]();
      chunks_[id >> kChunkBits].store(chunk, std::memory_order_release);
    }
    const std::string* stored = new std::string(name);
    chunk[id & (kChunkSize - 1)].store(stored, std::memory_order_release);
    ids_.emplace(*stored, id);
    return id;
  }

  const std::string& Get(std::uint32_t id) const {
    static const std::string empty;
    if (id == 0) return empty;
    const auto* chunk = chunks_[id >> kChunkBits].load(std::memory_order_acquire);
    return *chunk[id & (kChunkSize - 1)].load(std::memory_order_acquire);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::uint32_t next_ = 1;
  std::atomic<std::atomic<const std::string*>*> chunks_[kMaxChunks] = {};
};

NameTable& Names() {
  static auto* table = new NameTable();
  return *table;
}

}  // namespace

FileName::FileName(std::string_view name) : id_(Names().Intern(name)) {}

const std::string& FileName::str() const { return Names().Get(id_); }

bool Range::Overlaps(const Range& other) const {
  if (!(filename == other.filename) || Empty() || other.Empty()) return false;
  return ContainsOffset(other.start.byte) || ContainsOffset(other.end.byte - 1) ||
         other.ContainsOffset(start.byte) || other.ContainsOffset(end.byte - 1);
}

std::string Range::String() const {
  if (start.line == end.line) {
    return fmt::format("{}:{},{}-{}", filename.view(), start.line, start.column, end.column);
  }
  return fmt::format("{}:{},{}-{},{}", filename.view(), start.line, start.column, end.line,
                     end.column);
}

Range RangeOver(const Range& a, const Range& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  Range r{a.filename, a.start, a.end};
  if (b.start.byte < r.start.byte) r.start = b.start;
  if (b.end.byte > r.end.byte) r.end = b.end;
  return r;
}

}  // namespace kelvane::hcl
