#pragma once

// Source positions and ranges. A Range names its file through FileName, an interned index of
// the file name text, and holds line, column and byte of both ends (28 bytes); tokens and
// diagnostics carry Ranges. The nodes of a syntax tree carry SourceRanges instead: the byte
// offsets of both ends and a SourceRef, the 4-byte handle of the parsed source (12 bytes in all),
// whose lines and columns are worked out when they are asked for (SourceRange::Resolve).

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
// The zero-length range at `pos`.
inline Range RangeAt(FileName filename, Pos pos) { return Range{filename, pos, pos}; }

// ---------------------------------------------------------------------------------------------
// Compact ranges of a parsed source

// A parsed source (its name, bytes and starting position), registered for as long as the File
// that holds it lives (SourceRegistration). The handle of the empty name (no source) is the
// default; it resolves every offset to line 1, column 1.
class SourceRef {
 public:
  SourceRef() = default;

  // The source's file name.
  FileName name() const;
  const std::string& str() const { return name().str(); }
  std::string_view view() const { return str(); }
  bool empty() const { return name().empty(); }

  // The line and column of byte offset `byte` (as the lexer counts them), with `byte` itself.
  // Only valid while the source is registered.
  Pos Resolve(int byte) const;

  friend bool operator==(SourceRef a, SourceRef b) { return a.id_ == b.id_; }

  // The address of byte offset `byte` in the source's bytes. Only valid while the source is
  // registered.
  const char* BytesAt(int byte) const;
  // The source's bytes, for many addresses in a row (Bytes().At(byte) is BytesAt(byte)).
  struct SourceBytes Bytes() const;

  // Handles fit in kIdBits bits, so that compact nodes can keep other bits beside one.
  static constexpr int kIdBits = 24;
  std::uint32_t id() const { return id_; }
  static SourceRef FromId(std::uint32_t id) { return SourceRef(id); }

 private:
  friend class SourceRegistration;
  explicit SourceRef(std::uint32_t id) : id_(id) {}
  std::uint32_t id_ = 0;
};

// Where a registered source's bytes are: At(byte) is the address of byte offset `byte`.
struct SourceBytes {
  const char* data = nullptr;
  int first_byte = 0;  // the offset of data[0]

  const char* At(int byte) const { return data + (byte - first_byte); }
};

// Registers a source for the life of this object (its owner, a File, holds it); `bytes` must
// stay where they are for that long. Lines and columns are only worked out when a range of the
// source is resolved, from the bytes, once for the source.
class SourceRegistration {
 public:
  SourceRegistration() = default;
  SourceRegistration(FileName name, std::string_view bytes, Pos start) {
    Register(name, bytes, start);
  }
  ~SourceRegistration() { Release(); }
  SourceRegistration(const SourceRegistration&) = delete;
  SourceRegistration& operator=(const SourceRegistration&) = delete;

  // Registers a source in place of the one registered so far, if any.
  void Register(FileName name, std::string_view bytes, Pos start);

  SourceRef ref() const { return ref_; }

 private:
  void Release();
  SourceRef ref_;
};

// A byte offset in a source.
struct BytePos {
  int byte = 0;

  friend bool operator==(const BytePos&, const BytePos&) = default;
};

// A span of a registered source: `start` inclusive, `end` exclusive, as byte offsets. It reads
// as the Range it stands for (Resolve, or the conversion), which is only valid while its source
// is registered (while the tree's File lives).
struct SourceRange {
  SourceRef filename;
  BytePos start;
  BytePos end;

  friend bool operator==(const SourceRange&, const SourceRange&) = default;

  Range Resolve() const {
    return Range{filename.name(), filename.Resolve(start.byte), filename.Resolve(end.byte)};
  }
  operator Range() const { return Resolve(); }  // NOLINT: reads as the Range it stands for

  bool Empty() const { return start.byte == end.byte; }
  bool ContainsOffset(int offset) const { return offset >= start.byte && offset < end.byte; }
  // Range::String of the resolved range.
  std::string String() const { return Resolve().String(); }
};

// The span from the start of `a` to the end of `b`.
inline SourceRange RangeBetween(const SourceRange& a, const SourceRange& b) {
  return SourceRange{a.filename, a.start, b.end};
}
// The zero-length span at `pos`.
inline SourceRange RangeAt(SourceRef source, BytePos pos) { return SourceRange{source, pos, pos}; }
// The span of the bytes of `range` in `source`.
inline SourceRange SourceSpan(SourceRef source, const Range& range) {
  return SourceRange{source, BytePos{range.start.byte}, BytePos{range.end.byte}};
}

}  // namespace kelvane::hcl
