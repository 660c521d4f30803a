#include "hcl/pos.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include <fmt/core.h>

namespace kelvane::hcl {
namespace {

// Interned names live until the process ends; node-based storage keeps their addresses stable.
class NameTable {
 public:
  const std::string* Intern(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = names_.find(name);
    if (it == names_.end()) it = names_.emplace(name).first;
    return &*it;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

NameTable& Names() {
  static auto* table = new NameTable();
  return *table;
}

const std::string* EmptyName() {
  static const std::string* empty = Names().Intern("");
  return empty;
}

}  // namespace

FileName::FileName() : name_(EmptyName()) {}
FileName::FileName(std::string_view name)
    : name_(name.empty() ? EmptyName() : Names().Intern(name)) {}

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

Range RangeBetween(const Range& a, const Range& b) { return Range{a.filename, a.start, b.end}; }

Range RangeOver(const Range& a, const Range& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  Range r{a.filename, a.start, a.end};
  if (b.start.byte < r.start.byte) r.start = b.start;
  if (b.end.byte > r.end.byte) r.end = b.end;
  return r;
}

Range RangeAt(FileName filename, Pos pos) { return Range{filename, pos, pos}; }

}  // namespace kelvane::hcl
