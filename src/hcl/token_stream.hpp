#pragma once

// Incremental lexing for the parser: tokens are produced as the parser asks for them, so that a
// whole file's tokens never need to be held at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hcl/diagnostics.hpp"
#include "hcl/pos.hpp"
#include "hcl/token.hpp"

namespace kelvane::hcl {

class Lexer;

// What the ranges of the tokens hold: lines, columns and bytes, or the bytes alone (lines and
// columns 0), for a reader that works the others out only where it needs them (the parser,
// through SourceRef::Resolve), which saves counting them for every token. Such a reader can
// take the tokens as CompactTokens, which are cheaper to make and to move.
enum class TokenPositions : unsigned char { kFull, kBytesOnly };

// Source offsets [start, end).
struct ByteSpan {
  std::uint32_t start;
  std::uint32_t end;
};

class TokenStream {
 public:
  // `src` must outlive the stream and the tokens it produces.
  TokenStream(std::string_view src, FileName filename, Pos start,
              TokenPositions positions = TokenPositions::kFull);
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  // The most tokens one call of Lex writes.
  static constexpr std::size_t kMaxBatch = 128;

  // Writes the next tokens (at least one, at most kMaxBatch) to `out` and returns how many; 0
  // once the kEOF token has been produced.
  std::size_t Lex(Token* out);
  // The same as CompactTokens, for a kBytesOnly stream only.
  std::size_t Lex(CompactToken* out);
  // The Token that a CompactToken of this stream stands for: its bytes, and its range with
  // bytes alone (as a kBytesOnly stream's Lex(Token*) gives it).
  Token Expand(const CompactToken& tok) const {
    return Token{std::string_view(src_.data() + tok.start, tok.end - tok.start), BytesRange(tok),
                 tok.type};
  }
  // Expand(tok).range.
  Range BytesRange(const CompactToken& tok) const {
    return Range{filename_, Pos{0, 0, base_byte_ + static_cast<int>(tok.start)},
                 Pos{0, 0, base_byte_ + static_cast<int>(tok.end)}};
  }
  // The source being lexed.
  std::string_view source() const { return src_; }
  // Lex, appending to `out`; false, appending nothing, once the kEOF token has been produced.
  bool Pull(std::vector<Token>& out);
  // The errors about invalid tokens produced so far (LexConfig's diagnostics); with
  // kBytesOnly, their ranges too hold bytes alone.
  Diagnostics TakeDiagnostics();
  // The size of the source being lexed.
  std::size_t source_size() const { return src_.size(); }
  // The first sequence in the literal piece `tok` (kQuotedLit or kStringLit, lexed already)
  // that has the shape of a UTF-8 character but encodes none (an overlong form, a surrogate, a
  // value beyond U+10FFFF), with the bytes alone of its range; nullopt when there is none. The
  // lexer reads such a sequence as one character, as the reference scanner does; a reader that
  // decodes the piece refuses it.
  std::optional<Range> MalformedIn(const Token& tok) const {
    if (malformed_->empty()) [[likely]] {
      return std::nullopt;
    }
    return FindMalformed(tok);
  }

 private:
  std::unique_ptr<Lexer> lexer_;
  std::string_view src_;
  FileName filename_;
  int base_byte_;  // the byte offset of src_[0]
  TokenPositions positions_;
  std::unique_ptr<CompactToken[]> compact_batch_;  // Lex(Token*) of a kBytesOnly stream
  const std::vector<ByteSpan>* malformed_;         // the lexer's, in source order

  std::optional<Range> FindMalformed(const Token& tok) const;
};

}  // namespace kelvane::hcl
