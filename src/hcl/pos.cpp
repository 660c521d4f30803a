#include "hcl/pos.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "hcl/lexer.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

// Pointers by 32-bit id (up to some 16 million), in fixed-size chunks that never move, so that
// reading one needs no lock; writers hold a lock of their own.
template <typename T>
class Slots {
 public:
  static constexpr std::uint32_t kChunkBits = 10;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr std::uint32_t kMaxChunks = 1u << 14;
  static_assert(kChunkBits + 14 == SourceRef::kIdBits);
  static constexpr std::uint32_t kCapacity = kChunkSize * kMaxChunks;

  // Stores `value` under `id` and returns what was there.
  T* Exchange(std::uint32_t id, T* value) {
    std::atomic<T*>* chunk = chunks_[id >> kChunkBits].load();
    if (chunk == nullptr) {
      chunk = new std::atomic<T*>[kChunkSize]();
      chunks_[id >> kChunkBits].store(chunk, std::memory_order_release);
    }
    return chunk[id & (kChunkSize - 1)].exchange(value, std::memory_order_acq_rel);
  }

  T* Get(std::uint32_t id) const {
    const auto* chunk = chunks_[id >> kChunkBits].load(std::memory_order_acquire);
    return chunk[id & (kChunkSize - 1)].load(std::memory_order_acquire);
  }

 private:
  std::atomic<std::atomic<T*>*> chunks_[kMaxChunks] = {};
};

// Interned names live until the process ends; id 0 is the empty name.
class NameTable {
 public:
  std::uint32_t Intern(std::string_view name) {
    if (name.empty()) return 0;
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    if (next_ == Slots<const std::string>::kCapacity) std::abort();  // distinct file names
    const std::uint32_t id = next_++;
    const std::string* stored = new std::string(name);
    names_.Exchange(id, stored);
    ids_.emplace(*stored, id);
    return id;
  }

  const std::string& Get(std::uint32_t id) const {
    static const std::string empty;
    return id == 0 ? empty : *names_.Get(id);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::uint32_t next_ = 1;
  Slots<const std::string> names_;
};

NameTable& Names() {
  static auto* table = new NameTable();
  return *table;
}

// Where the lines of a source start, and, for lines that are not all ASCII, where its tokens
// start: the lexer counts columns token by token, so a position on such a line is worked out
// from the start of the token it lies in.
struct LineIndex {
  std::vector<std::uint32_t> starts;  // offset of each line's first byte
  std::vector<char> ascii;            // whether each line is ASCII only
  std::vector<Pos> token_starts;      // the lexer's positions, on lines that are not ASCII only
};

struct Source {
  Source(FileName n, std::string_view b, Pos s) : name(n), bytes(b), start(s) {}

  FileName name;
  std::string_view bytes;
  Pos start;
  std::once_flag indexed;
  std::atomic<bool> built{false};  // set once `index` is complete: the common, lock-free check
  LineIndex index;

  const LineIndex& Index() {
    if (!built.load(std::memory_order_acquire)) {
      std::call_once(indexed, [this] {
        Build();
        built.store(true, std::memory_order_release);
      });
    }
    return index;
  }

  // The line of offset `i` (from 0) of the bytes.
  std::size_t LineOf(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(index.starts.begin(), index.starts.end(), i) -
                                    index.starts.begin()) -
           1;
  }

  void Build() {
    index.starts.push_back(0);
    bool ascii = true;
    bool all_ascii = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x80) ascii = all_ascii = false;
      if (c == '\n') {
        index.ascii.push_back(ascii);
        index.starts.push_back(static_cast<std::uint32_t>(i + 1));
        ascii = true;
      }
    }
    index.ascii.push_back(ascii);
    if (all_ascii) return;
    const LexResult lexed = LexConfig(bytes, name, start);
    const auto offset = [this](int byte) {
      return static_cast<std::size_t>(std::clamp<long>(static_cast<long>(byte) - start.byte, 0,
                                                       static_cast<long>(bytes.size())));
    };
    for (const Token& tok : lexed.tokens) {
      const std::size_t last = LineOf(offset(tok.range.end.byte));
      for (std::size_t l = LineOf(offset(tok.range.start.byte)); l <= last; ++l) {
        if (!index.ascii[l]) {
          index.token_starts.push_back(tok.range.start);
          break;
        }
      }
    }
  }

  Pos Resolve(int byte) {
    const LineIndex& idx = Index();
    const long clamped =
        std::clamp<long>(static_cast<long>(byte) - start.byte, 0, static_cast<long>(bytes.size()));
    const auto i = static_cast<std::size_t>(clamped);
    const std::size_t line = LineOf(i);
    Pos p;
    if (idx.ascii[line]) {
      p.line = start.line + static_cast<int>(line);
      p.column = (line == 0 ? start.column : 1) + static_cast<int>(i - idx.starts[line]);
    } else {
      // From the start of the token the offset lies in (or the start of the input).
      Pos from = start;
      if (bytes.starts_with("\xEF\xBB\xBF")) from.byte += 3;  // a byte order mark has no column
      auto it = std::upper_bound(idx.token_starts.begin(), idx.token_starts.end(), byte,
                                 [](int b, const Pos& q) { return b < q.byte; });
      if (it != idx.token_starts.begin()) from = *std::prev(it);
      const long from_offset = static_cast<long>(from.byte) - start.byte;
      if (from_offset >= 0 && from_offset <= clamped) {
        p = AdvancePos(from, bytes.substr(static_cast<std::size_t>(from_offset),
                                          static_cast<std::size_t>(clamped - from_offset)));
      } else {
        p = from;
      }
    }
    p.byte = byte;
    return p;
  }
};

// Registered sources by id. Ids of released sources are used again; id 0 is no source.
class SourceTable {
 public:
  std::uint32_t Add(std::unique_ptr<Source> source) {
    std::lock_guard lock(mu_);
    std::uint32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      if (next_ == Slots<Source>::kCapacity) std::abort();  // sources registered at once
      id = next_++;
    }
    sources_.Exchange(id, source.release());
    return id;
  }

  void Remove(std::uint32_t id) {
    std::lock_guard lock(mu_);
    delete sources_.Exchange(id, nullptr);
    free_.push_back(id);
  }

  Source& Get(std::uint32_t id) const { return *sources_.Get(id); }

 private:
  std::mutex mu_;
  std::vector<std::uint32_t> free_;
  std::uint32_t next_ = 1;
  Slots<Source> sources_;
};

SourceTable& Sources() {
  static auto* table = new SourceTable();
  return *table;
}

}  // namespace

FileName::FileName(std::string_view name) : id_(Names().Intern(name)) {}

FileName SourceRef::name() const { return id_ == 0 ? FileName() : Sources().Get(id_).name; }

SourceBytes SourceRef::Bytes() const {
  const Source& source = Sources().Get(id_);
  return SourceBytes{source.bytes.data(), source.start.byte};
}

const char* SourceRef::BytesAt(int byte) const { return Bytes().At(byte); }

Pos SourceRef::Resolve(int byte) const {
  if (id_ == 0) return Pos{1, 1, byte};
  return Sources().Get(id_).Resolve(byte);
}

void SourceRegistration::Register(FileName name, std::string_view bytes, Pos start) {
  Release();
  ref_ = SourceRef(Sources().Add(std::make_unique<Source>(name, bytes, start)));
}

void SourceRegistration::Release() {
  if (ref_.id_ != 0) Sources().Remove(ref_.id_);
  ref_ = SourceRef();
}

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

}  // namespace kelvane::hcl
