#pragma once

// Source positions and ranges. A Range names its file through FileName, an interned index of
// the file name text, so that ranges stay small (28 bytes) and trivially copyable: every token
// and every node of the syntax tree carries at least one.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::hcl {

// An interned file name. Equal names share one stored string for the life of the process (the
// set of file names a process parses is small); a FileName is a 32-bit index of that string, so
// comparison is an integer comparison.
class FileName {
 public:
  FileName() = default;  // the empty name
  explicit FileName(std::string_view name);

  const std::string& str() const;
  std::string_view view() const { return str(); }
  bool empty() const { return id_ == 0; }

  friend bool operator==(FileName a, FileName b) { return a.id_ == b.id_; }

 private:
  std::uint32_t id_ = 0;
};

// A position in a source file. `line` and `column` start at 1, `byte` (the offset in the file)
// at 0. Columns count extended grapheme clusters, not bytes.
struct Pos {
  int line = 1;
  int column = 1;
  int byte = 0;

  friend bool operator==(const Pos&, const Pos&) = default;
};

// A span of source text: `start` inclusive, `end` exclusive.
struct Range {
  FileName filename;
  Pos start;
  Pos end;

  friend bool operator==(const Range&, const Range&) = default;

  // True when the range covers no byte.
  bool Empty() const { return start.byte == end.byte; }
  // True when `offset` lies inside the range (start inclusive, end exclusive).
  bool ContainsOffset(int offset) const { return offset >= start.byte && offset < end.byte; }
  // True when both ranges are in the same file and share at least one byte; an empty range
  // overlaps nothing.
  bool Overlaps(const Range& other) const;

  // "file:line,col-col" when the range ends on its start line, else "file:line,col-line,col".
  std::string String() const;
};

// The range from the start of `a` to the end of `b`.
inline Range RangeBetween(const Range& a, const Range& b) {
  return Range{a.filename, a.start, b.end};
}
// The smallest range that covers both `a` and `b`.
Range RangeOver(const Range& a, const Range& b);
// The zero-length range at `pos`.
inline Range RangeAt(FileName filename, Pos pos) { return Range{filename, pos, pos}; }

}  // namespace kelvane::hcl
