#include "hcl/lexer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hcl/token_stream.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// For ASCII characters in identifiers: 2 may start one (letters and `_`), 1 may follow
// (digits and `-`), 0 neither.
constexpr auto kAsciiIdentClass = [] {
  std::array<std::uint8_t, 128> cls{};
  for (int c = 'a'; c <= 'z'; ++c) cls[c] = 2;
  for (int c = 'A'; c <= 'Z'; ++c) cls[c] = 2;
  cls['_'] = 2;
  for (int c = '0'; c <= '9'; ++c) cls[c] = 1;
  cls['-'] = 1;
  return cls;
}();

// Bytes that continue an ASCII identifier (letters, digits, `_` and `-`); 0 for every other
// byte, non-ASCII ones included.
constexpr auto kAsciiIdentContinue = [] {
  std::array<bool, 256> cont{};
  for (int c = 0; c < 128; ++c) cont[c] = kAsciiIdentClass[c] != 0;
  return cont;
}();

// Bytes that need a closer look inside a quoted string: the ones that may end a literal piece
// (`"`, `$`, `%`, a newline), the backslash and every non-ASCII byte.
constexpr auto kQuotedSpecial = [] {
  std::array<bool, 256> special{};
  for (const char c : {'"', '$', '%', '\n', '\r', '\\'})
    special[static_cast<unsigned char>(c)] = true;
  for (int c = 0x80; c < 256; ++c) special[c] = true;
  return special;
}();

// The end of the run of ASCII identifier bytes (kAsciiIdentContinue) that starts at `p`.
// Identifiers are the commonest token, so sixteen bytes are classified at a time where the
// processor allows.
std::size_t AsciiIdentEnd(std::string_view src, std::size_t p) {
#if defined(__SSE2__)
  const __m128i lower_bit = _mm_set1_epi8(0x20);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  // x - lo is below n (unsigned) exactly when (x - lo) + 0x80 is below n - 0x80 (signed).
  const auto in_range = [&](__m128i x, char lo, int n) {
    const __m128i off = _mm_add_epi8(_mm_sub_epi8(x, _mm_set1_epi8(lo)), bias);
    return _mm_cmplt_epi8(off, _mm_set1_epi8(static_cast<char>(n - 0x80)));
  };
  while (p + 16 <= src.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.data() + p));
    const __m128i letter = in_range(_mm_or_si128(v, lower_bit), 'a', 26);
    const __m128i digit = in_range(v, '0', 10);
    const __m128i mark =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const auto ident =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)));
    if (ident != 0xFFFF) return p + static_cast<std::size_t>(std::countr_one(ident));
    p += 16;
  }
#endif
  while (p < src.size() && kAsciiIdentContinue[static_cast<unsigned char>(src[p])]) ++p;
  return p;
}

// The first byte at or after `p` that needs a closer look inside a quoted string
// (kQuotedSpecial), or the end; sixteen bytes at a time where the processor allows, as
// descriptions and other long strings are mostly plain text.
std::size_t QuotedPlainEnd(std::string_view src, std::size_t p) {
#if defined(__SSE2__)
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (p + 16 <= src.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.data() + p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is(v, '"'), is(v, '$')), is(v, '%')),
                     _mm_or_si128(_mm_or_si128(is(v, '\n'), is(v, '\r')), is(v, '\\')));
    // The sign bit of each byte marks the non-ASCII ones.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, v)));
    if (mask != 0) return p + static_cast<std::size_t>(std::countr_zero(mask));
    p += 16;
  }
#endif
  while (p < src.size() && !kQuotedSpecial[static_cast<unsigned char>(src[p])]) ++p;
  return p;
}

}  // namespace

class Lexer {
 public:
  Lexer(std::string_view src, FileName filename, Pos start, TokenPositions positions)
      : src_(src),
        filename_(filename),
        pos_(start),
        base_byte_(start.byte),
        positions_(positions == TokenPositions::kFull) {
    SkipByteOrderMark();
    // Room for a quoted string inside an interpolation inside a quoted string...
    frames_.resize(8);
  }

  // Writes the next tokens to `out` (room for TokenStream::kMaxBatch) and returns how many;
  // 0 once the kEOF token has been produced. One step of the lexer emits at most kMostPerStep
  // tokens, so a batch stops once kBatch are written, and no token costs a capacity check.
  // Tokens with positions (kFull) are written as Tokens, the others as CompactTokens.
  std::size_t Lex(Token* out) {
    out_ = out;
    return LexBatch();
  }
  std::size_t Lex(CompactToken* out) {
    compact_out_ = out;
    return LexBatch();
  }

  Diagnostics TakeDiagnostics() { return std::move(diags_); }

  // The sequences noted by LiteralCharLength so far, in source order.
  const std::vector<ByteSpan>& malformed() const { return malformed_; }

 private:
  std::size_t LexBatch() {
    if (done_) return 0;
    count_ = 0;
    while (count_ < kBatch) {
      if (off_ >= src_.size()) {
        EmitPlain(TokenType::kEOF, src_.size(), src_.size());
        done_ = true;
        break;
      }
      switch (Top().kind) {
        case Frame::Kind::kMain:
          LexMain();
          break;
        case Frame::Kind::kQuoted:
          LexQuoted();
          break;
        case Frame::Kind::kHeredoc:
          LexHeredoc();
          break;
      }
    }
    return count_;
  }

  // What the lexer is inside of. The bottom frame is the file's own body; an interpolation or
  // directive pushes a kMain frame that a `}` at its own nesting level closes.
  struct Frame {
    enum class Kind : unsigned char { kMain, kQuoted, kHeredoc };
    Kind kind = Kind::kMain;
    bool in_template = false;   // kMain: opened by `${` or `%{`
    bool start_of_line = true;  // kHeredoc: the next literal starts a line
    int braces = 0;             // kMain: `{` opened and not yet closed
    std::string_view marker;    // kHeredoc: the closing marker

    static Frame Of(Kind kind) {
      Frame f;
      f.kind = kind;
      return f;
    }
  };

  // The innermost frame. The stack is a vector used up to top_, so that opening and closing a
  // frame, which every string does, stays a store and an increment.
  Frame& Top() { return frames_[top_]; }
  void Push(const Frame& frame) {
    if (++top_ == frames_.size()) [[unlikely]] {
      frames_.resize(2 * frames_.size());
    }
    frames_[top_] = frame;
  }
  void Pop() { --top_; }

  // A leading byte order mark moves the byte offset but not the column.
  void SkipByteOrderMark() {
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") {
      off_ = 3;
      pos_.byte += 3;
    }
  }

  // Appends a token for src_[start, end). Bytes skipped since the previous token are spaces or
  // tabs only, so each counts one column.
  void Emit(TokenType type, std::size_t start, std::size_t end) {
    EmitToken(type, start, end, false);
  }
  // Emit for a token known to be ASCII without a newline: each byte is one column.
  void EmitPlain(TokenType type, std::size_t start, std::size_t end) {
    EmitToken(type, start, end, true);
  }
  // A newline token (`\n` or `\r\n` at start): the next line starts at column 1.
  void EmitNewline(std::size_t start, std::size_t end) {
    if (!positions_) return EmitBytes(TokenType::kNewline, start, end);
    Pos begin = pos_;
    begin.column += static_cast<int>(start - off_);
    begin.byte = base_byte_ + static_cast<int>(start);
    const Pos finish{begin.line + 1, 1, begin.byte + static_cast<int>(end - start)};
    Put(TokenType::kNewline, start, end, begin, finish);
    pos_ = finish;
    off_ = end;
  }
  // Stores a token field by field (building a whole Token and copying it costs more).
  void Put(TokenType type, std::size_t start, std::size_t end, const Pos& begin,
           const Pos& finish) {
    Token& tok = out_[count_++];
    tok.bytes = std::string_view(src_.data() + start, end - start);
    tok.range.filename = filename_;
    tok.range.start = begin;
    tok.range.end = finish;
    tok.type = type;
  }
  // A token without positions: its bytes alone.
  [[gnu::always_inline]] void EmitBytes(TokenType type, std::size_t start, std::size_t end) {
    compact_out_[count_++] =
        CompactToken{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), type};
    if (type >= TokenType::kBitwiseAnd) [[unlikely]] {
      CheckInvalidToken(Token{src_.substr(start, end - start),
                              Range{filename_, Pos{0, 0, base_byte_ + static_cast<int>(start)},
                                    Pos{0, 0, base_byte_ + static_cast<int>(end)}},
                              type});
    }
    off_ = end;
  }
  // A piece of a quoted string that is ASCII text without escapes (or `$` and `%`): its value
  // is its bytes (CompactToken::verbatim).
  void EmitVerbatimLiteral(std::size_t start, std::size_t end) {
    if (positions_) return EmitPlain(TokenType::kQuotedLit, start, end);
    compact_out_[count_++] =
        CompactToken{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                     TokenType::kQuotedLit, true};
    off_ = end;
  }
  [[gnu::always_inline]] void EmitToken(TokenType type, std::size_t start, std::size_t end,
                                        bool plain) {
    if (!positions_) return EmitBytes(type, start, end);
    Pos begin = pos_;
    begin.column += static_cast<int>(start - off_);
    begin.byte = base_byte_ + static_cast<int>(start);
    const std::string_view bytes(src_.data() + start, end - start);
    Pos finish = begin;
    if (plain) {
      finish.byte += static_cast<int>(bytes.size());
      finish.column += static_cast<int>(bytes.size());
    } else {
      finish = AdvancePos(begin, bytes);
    }
    Put(type, start, end, begin, finish);
    if (type >= TokenType::kBitwiseAnd) CheckInvalidToken(out_[count_ - 1]);
    pos_ = finish;
    off_ = end;
  }

  char At(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }

  // Length of the newline at i (1 for \n, 2 for \r\n), or 0.
  std::size_t NewlineAt(std::size_t i) const {
    if (At(i) == '\n') return 1;
    if (At(i) == '\r' && At(i + 1) == '\n') return 2;
    return 0;
  }

  // ---- Main mode -----------------------------------------------------------------------------

  // Lexes main-mode tokens until the batch is full, the input ends or the mode changes (one
  // call for a run of tokens, rather than one a token).
  void LexMain() {
    const std::size_t depth = top_;
    do {
      LexMainToken();
    } while (count_ < kBatch && off_ < src_.size() && top_ == depth);
  }

  // The offset of the first byte at or after `p` that is neither a space nor a tab. Runs of
  // spaces (indentation, aligned equals signs) are skipped eight bytes at a time.
  std::size_t SkipBlanks(std::size_t p) const {
    // Most tokens are followed by no blank or by one space: those are told apart at once.
    if (p < src_.size() && src_[p] == ' ') ++p;
    if (p == src_.size() || (src_[p] != ' ' && src_[p] != '\t')) return p;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
      while (p + 8 <= src_.size()) {
        std::uint64_t word;
        std::memcpy(&word, src_.data() + p, sizeof word);
        if (const std::uint64_t other = word ^ kSpaces; other != 0) {
          p += static_cast<std::size_t>(std::countr_zero(other)) / 8;
          // The first byte that is not a space ends the blanks unless it is a tab.
          if (src_[p] != '\t') return p;
          ++p;
          continue;
        }
        p += 8;
      }
    }
    while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t')) ++p;
    return p;
  }

  [[gnu::always_inline]] void LexMainToken() {
    std::size_t p = SkipBlanks(off_);
    if (p == src_.size()) {
      // Trailing blanks: leave them for the EOF token's column.
      pos_.column += static_cast<int>(p - off_);
      pos_.byte = base_byte_ + static_cast<int>(p);
      off_ = p;
      return;
    }
    const unsigned char c = static_cast<unsigned char>(src_[p]);
    if (c < 0x80 && kAsciiIdentClass[c] == 2) {
      // Names are the commonest token, and the common one is all ASCII: scan it quickly, and
      // take the general scan only when a non-ASCII byte follows.
      const std::size_t q = AsciiIdentEnd(src_, p + 1);
      if (q == src_.size() || static_cast<unsigned char>(src_[q]) < 0x80) {
        return EmitPlain(TokenType::kIdent, p, q);
      }
      return LexOther(p);
    }
    const char next = At(p + 1);
    Frame& frame = Top();
    switch (c) {
      case '\n':
        return EmitNewline(p, p + 1);
      case '\r':
        if (next == '\n') return EmitNewline(p, p + 2);
        return Emit(TokenType::kInvalid, p, p + 1);
      case '#':
        return LexLineComment(p, p + 1);
      case '/':
        if (next == '/') return LexLineComment(p, p + 2);
        if (next == '*' && p + 2 < no_comment_close_from_) {
          const std::size_t close = src_.find("*/", p + 2);
          if (close != std::string_view::npos) return Emit(TokenType::kComment, p, close + 2);
          // An unclosed `/*` is a slash; remember that no later one can close either.
          no_comment_close_from_ = p + 2;
        }
        return EmitPlain(TokenType::kSlash, p, p + 1);
      case '{':
        ++frame.braces;
        return EmitPlain(TokenType::kOBrace, p, p + 1);
      case '}':
        if (frame.in_template && frame.braces == 0) {
          EmitPlain(TokenType::kTemplateSeqEnd, p, p + 1);
          Pop();
          return;
        }
        --frame.braces;
        return EmitPlain(TokenType::kCBrace, p, p + 1);
      case '~':
        if (next == '}') {
          // `~}` is always a sequence end. One that ends no interpolation or directive is left
          // for the parser to report, and closes a brace as `}` would.
          EmitPlain(TokenType::kTemplateSeqEnd, p, p + 2);
          if (frame.in_template && frame.braces == 0) {
            Pop();
          } else {
            --frame.braces;
          }
          return;
        }
        return EmitPlain(TokenType::kBitwiseNot, p, p + 1);
      case '[':
        return EmitPlain(TokenType::kOBrack, p, p + 1);
      case ']':
        return EmitPlain(TokenType::kCBrack, p, p + 1);
      case '(':
        return EmitPlain(TokenType::kOParen, p, p + 1);
      case ')':
        return EmitPlain(TokenType::kCParen, p, p + 1);
      case '"':
        return LexQuoteOpen(p);
      case '*':
        return EmitPlain(TokenType::kStar, p, p + 1);
      case '+':
        return EmitPlain(TokenType::kPlus, p, p + 1);
      case '-':
        return EmitPlain(TokenType::kMinus, p, p + 1);
      case '%':
        return EmitPlain(TokenType::kPercent, p, p + 1);
      case '=':
        if (next == '=') return EmitPlain(TokenType::kEqualOp, p, p + 2);
        if (next == '>') return EmitPlain(TokenType::kFatArrow, p, p + 2);
        return EmitPlain(TokenType::kEqual, p, p + 1);
      case '!':
        if (next == '=') return EmitPlain(TokenType::kNotEqual, p, p + 2);
        return EmitPlain(TokenType::kBang, p, p + 1);
      case '<':
        if (next == '<' && LexHeredocStart(p)) return;
        if (next == '=') return EmitPlain(TokenType::kLessThanEq, p, p + 2);
        return EmitPlain(TokenType::kLessThan, p, p + 1);
      case '>':
        if (next == '=') return EmitPlain(TokenType::kGreaterThanEq, p, p + 2);
        return EmitPlain(TokenType::kGreaterThan, p, p + 1);
      case '&':
        if (next == '&') return EmitPlain(TokenType::kAnd, p, p + 2);
        return EmitPlain(TokenType::kBitwiseAnd, p, p + 1);
      case '|':
        if (next == '|') return EmitPlain(TokenType::kOr, p, p + 2);
        return EmitPlain(TokenType::kBitwiseOr, p, p + 1);
      case '^':
        return EmitPlain(TokenType::kBitwiseXor, p, p + 1);
      case '.':
        if (next == '.' && At(p + 2) == '.') return EmitPlain(TokenType::kEllipsis, p, p + 3);
        return EmitPlain(TokenType::kDot, p, p + 1);
      case ',':
        return EmitPlain(TokenType::kComma, p, p + 1);
      case '?':
        return EmitPlain(TokenType::kQuestion, p, p + 1);
      case ':':
        return EmitPlain(TokenType::kColon, p, p + 1);
      case '\'':
        return EmitPlain(TokenType::kApostrophe, p, p + 1);
      case '`':
        return EmitPlain(TokenType::kBacktick, p, p + 1);
      case ';':
        return EmitPlain(TokenType::kSemicolon, p, p + 1);
      default:
        break;
    }
    if (IsAsciiDigit(c)) return EmitPlain(TokenType::kNumberLit, p, ScanNumber(p));
    LexOther(p);
  }

  // A name in general (with non-ASCII letters), or a character the language does not use: one
  // with the shape of a UTF-8 character (encoding a code point or not), else a byte that is not
  // UTF-8.
  void LexOther(std::size_t p) {
    bool ascii = true;
    const std::size_t ident_end = ScanIdent(p, &ascii);
    if (ident_end > p) return EmitToken(TokenType::kIdent, p, ident_end, ascii);
    const std::size_t len = Utf8ShapeLength(src_, p);
    if (len == 0) return Emit(TokenType::kBadUTF8, p, p + 1);
    return Emit(TokenType::kInvalid, p, p + len);
  }

  // At `"`. A string of plain ASCII text alone (the commonest one) is lexed here, all three
  // tokens at once; any other enters the quoted mode after its opening quote.
  void LexQuoteOpen(std::size_t p) {
    EmitPlain(TokenType::kOQuote, p, p + 1);
    const std::size_t end = QuotedPlainEnd(src_, p + 1);
    if (end < src_.size() && src_[end] == '"') {
      if (end > p + 1) EmitVerbatimLiteral(p + 1, end);
      return EmitPlain(TokenType::kCQuote, end, end + 1);
    }
    Push(Frame::Of(Frame::Kind::kQuoted));
  }

  void LexLineComment(std::size_t start, std::size_t p) {
    p = std::min(src_.find('\n', p), src_.size());
    if (p < src_.size()) ++p;  // the newline belongs to the comment
    Emit(TokenType::kComment, start, p);
  }

  // A digit followed by the longest run of digits, dots and exponents ([eE] [+-]? digit) that
  // does not end with a dot. So `1.5e3` is one number, and so are malformed ones such as
  // `1.2.3` or `1...2`, which the parser then reports; `1...` is `1` and an ellipsis.
  std::size_t ScanNumber(std::size_t p) const {
    std::size_t end = ++p;
    for (;;) {
      const char c = At(p);
      if (IsAsciiDigit(c)) {
        end = ++p;
      } else if (c == '.') {
        ++p;
      } else if (c == 'e' || c == 'E') {
        std::size_t q = p + 1;
        if (At(q) == '+' || At(q) == '-') ++q;
        if (!IsAsciiDigit(At(q))) break;
        end = p = q + 1;
      } else {
        break;
      }
    }
    return end;
  }

  // An identifier: a letter (or `_`) and then letters, digits, combining marks, `_` and `-`.
  std::size_t ScanIdent(std::size_t p, bool* ascii = nullptr) const {
    const std::size_t start = p;
    while (p < src_.size()) {
      const unsigned char c = static_cast<unsigned char>(src_[p]);
      if (c < 0x80) {
        const std::uint8_t cls = kAsciiIdentClass[c];
        if (cls == 2 || (cls == 1 && p > start)) {
          ++p;
          continue;
        }
        break;
      }
      if (ascii) *ascii = false;
      const DecodedRune r = DecodeUtf8(src_, p);
      if (r.length == 0) break;
      if (p == start ? !IsIdStart(r.rune) : !IsIdContinue(r.rune)) break;
      p += r.length;
    }
    return p;
  }

  // `<<ID` or `<<-ID` followed by a newline opens a heredoc; anything else is two `<`.
  bool LexHeredocStart(std::size_t p) {
    std::size_t q = p + 2;
    const bool flush = At(q) == '-';
    if (flush) ++q;
    const std::size_t ident_end = ScanIdent(q);
    if (ident_end == q) return false;
    const std::size_t nl = NewlineAt(ident_end);
    if (nl == 0) return false;
    Emit(TokenType::kOHeredoc, p, ident_end + nl);
    Frame heredoc = Frame::Of(Frame::Kind::kHeredoc);
    heredoc.marker = src_.substr(q, ident_end - q);
    Push(heredoc);
    return true;
  }

  // ---- Templates -----------------------------------------------------------------------------

  // At `${` or `%{` (with an optional `~`): emits the opener and enters an expression.
  void LexTemplateOpen(std::size_t p) {
    const TokenType type =
        src_[p] == '$' ? TokenType::kTemplateInterp : TokenType::kTemplateControl;
    const std::size_t end = At(p + 2) == '~' ? p + 3 : p + 2;
    EmitPlain(type, p, end);
    Frame inner;
    inner.in_template = true;
    Push(inner);
  }

  // True when `$` or `%` at p starts `${`/`%{`.
  bool OpensSequence(std::size_t p) const { return At(p + 1) == '{'; }
  // True when `$$` or `%%` at p is the escape `$${`/`%%{`.
  bool IsEscapedOpen(std::size_t p) const { return At(p + 1) == src_[p] && At(p + 2) == '{'; }

  void LexQuoted() {
    const std::size_t p = off_;
    const char c = src_[p];
    if (c == '"') {
      EmitPlain(TokenType::kCQuote, p, p + 1);
      Pop();
      return;
    }
    if (c == '\n' || c == '\r') {
      // A run of line breaks (a lone \r among them) is one token, which the lexer reports.
      std::size_t q = p + 1;
      while (q < src_.size() && (src_[q] == '\n' || src_[q] == '\r')) ++q;
      return Emit(TokenType::kQuotedNewline, p, q);
    }
    if (c == '$' || c == '%') {
      // At the very end of the input there is no next character to tell what it starts.
      if (p + 1 == src_.size()) return EmitPlain(TokenType::kInvalid, p, p + 1);
      if (OpensSequence(p)) return LexTemplateOpen(p);
      if (IsEscapedOpen(p)) return EmitPlain(TokenType::kQuotedLit, p, p + 3);
      return EmitPlain(TokenType::kQuotedLit, p, p + 1);
    }
    std::size_t q = p;
    bool ascii = true;
    bool escapes = false;
    while (q < src_.size()) {
      const unsigned char ch = static_cast<unsigned char>(src_[q]);
      if (!kQuotedSpecial[ch]) {  // the usual byte: plain ASCII text
        q = QuotedPlainEnd(src_, q + 1);
        continue;
      }
      if (ch == '"' || ch == '$' || ch == '%' || ch == '\n' || ch == '\r') break;
      std::size_t at = q;
      if (ch == '\\') {
        // An escape takes the next character along, so `\"` does not end the string. A
        // backslash with no character after it on its line is a token of its own.
        if (q + 1 == src_.size()) break;
        const unsigned char selector = static_cast<unsigned char>(src_[q + 1]);
        if (selector == '\n' || selector == '\r') break;
        at = q + 1;
        if (selector < 0x80) {
          escapes = true;
          q += 2;
          continue;
        }
      }
      const std::size_t len = LiteralCharLength(at);
      if (len == 0) break;
      if (at > q) escapes = true;
      ascii = false;
      q = at + len;
    }
    if (q == p) {
      return Emit(src_[p] == '\\' ? TokenType::kInvalid : TokenType::kBadUTF8, p, p + 1);
    }
    if (ascii && !escapes) return EmitVerbatimLiteral(p, q);
    EmitToken(TokenType::kQuotedLit, p, q, ascii);
  }

  void LexHeredoc() {
    const std::size_t p = off_;
    Frame& frame = Top();
    if (frame.start_of_line && LexHeredocEnd(p)) return;
    const char c = src_[p];
    if (c == '$' || c == '%') {
      if (p + 1 == src_.size()) return EmitRestInvalid(p);
      if (OpensSequence(p)) {
        frame.start_of_line = false;
        return LexTemplateOpen(p);
      }
      if (IsEscapedOpen(p)) return EmitHeredocLiteral(p, p + 3);
      // A lone `$` or `%` takes one following character along when that character is the last
      // of its line; the newline then stands alone.
      const std::size_t next_len = NewlineAt(p + 1) != 0 ? 0 : Utf8ShapeLength(src_, p + 1);
      if (next_len > 0) {
        const std::size_t after = p + 1 + next_len;
        if (after >= src_.size() || NewlineAt(after) != 0) {
          LiteralCharLength(p + 1);
          return EmitHeredocLiteral(p, after);
        }
      }
      return EmitHeredocLiteral(p, p + 1);
    }
    std::size_t q = p;
    while (q < src_.size()) {
      const char ch = src_[q];
      if (ch == '$' || ch == '%') break;
      if (ch == '\n' || ch == '\r') {
        // A line ends at \n or \r\n; a lone \r ends the literal before it.
        if (ch == '\n') {
          ++q;
        } else if (At(q + 1) == '\n') {
          q += 2;
        }
        break;
      }
      const std::size_t len = static_cast<unsigned char>(ch) < 0x80 ? 1 : LiteralCharLength(q);
      if (len == 0) break;
      q += len;
    }
    if (q == p) {
      if (c == '\r') return EmitRestInvalid(p);
      return Emit(TokenType::kBadUTF8, p, p + 1);
    }
    EmitHeredocLiteral(p, q);
  }

  // Where nothing the reference scanner knows can start (a lone \r in a heredoc, or a `$` or `%`
  // that is its last byte), that scanner stops: the rest of the input is one invalid token.
  void EmitRestInvalid(std::size_t p) { Emit(TokenType::kInvalid, p, src_.size()); }

  void EmitHeredocLiteral(std::size_t start, std::size_t end) {
    Emit(TokenType::kStringLit, start, end);
    Top().start_of_line = end > start && src_[end - 1] == '\n';
  }

  // At the start of a heredoc line: a line that is the marker alone (white space around it
  // allowed) and ends with a newline closes the heredoc.
  bool LexHeredocEnd(std::size_t p) {
    const std::size_t eol = src_.find('\n', p);
    if (eol == std::string_view::npos) return false;
    std::size_t content_end = eol;
    if (content_end > p && src_[content_end - 1] == '\r') --content_end;
    const std::string_view line = src_.substr(p, content_end - p);
    if (TrimUnicodeSpace(line) != Top().marker) return false;
    // A lone \r ends the line's text before the marker could.
    if (line.find('\r') != std::string_view::npos) return false;
    Emit(TokenType::kCHeredoc, p, content_end);
    Emit(TokenType::kNewline, content_end, eol + 1);
    Pop();
    return true;
  }

  // Length of the character at p (inside the input) in the text of a string or heredoc: any
  // sequence with the shape of a UTF-8 character, as the reference scanner reads it; 0 for a
  // byte that is not UTF-8. One that encodes no code point is noted for the parser, which
  // refuses it when it decodes the text.
  std::size_t LiteralCharLength(std::size_t p) {
    if (const std::size_t len = DecodeUtf8(src_, p).length) return len;
    const std::size_t len = Utf8ShapeLength(src_, p);
    if (len > 0)
      malformed_.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(p + len)});
    return len;
  }

  // ---- Invalid tokens ------------------------------------------------------------------------

  // Reports a token that is always an error; some kinds only the first time (or first few).
  void CheckInvalidToken(const Token& tok);

  std::string_view src_;
  FileName filename_;
  Pos pos_;         // position at off_
  int base_byte_;   // byte offset of src_[0]
  bool positions_;  // tokens get lines and columns (TokenPositions::kFull)
  std::size_t off_ = 0;
  std::size_t no_comment_close_from_ = std::string_view::npos;
  std::vector<Frame> frames_;  // frames_[0..top_] are open, the innermost last
  std::size_t top_ = 0;
  static constexpr std::size_t kMostPerStep = 3;  // a plain string's quotes and text
  static constexpr std::size_t kBatch = TokenStream::kMaxBatch - kMostPerStep;
  Token* out_ = nullptr;                 // the batch being written (kFull)
  CompactToken* compact_out_ = nullptr;  // the batch being written (kBytesOnly)
  std::size_t count_ = 0;                // tokens written to the batch
  bool done_ = false;
  Diagnostics diags_;
  int told_bitwise_ = 0;
  int told_backtick_ = 0;
  int told_apostrophe_ = 0;
  int told_semicolon_ = 0;
  int told_bad_utf8_ = 0;
  std::vector<ByteSpan> malformed_;
};

void Lexer::CheckInvalidToken(const Token& tok) {
  switch (tok.type) {
    case TokenType::kBitwiseAnd:
    case TokenType::kBitwiseOr:
    case TokenType::kBitwiseXor:
    case TokenType::kBitwiseNot:
      if (told_bitwise_ < 4) {
        std::string detail = "Bitwise operators are not supported.";
        if (tok.type == TokenType::kBitwiseAnd) detail += " Did you mean boolean AND (\"&&\")?";
        if (tok.type == TokenType::kBitwiseOr) detail += " Did you mean boolean OR (\"||\")?";
        if (tok.type == TokenType::kBitwiseNot) detail += " Did you mean boolean NOT (\"!\")?";
        diags_.AddError("Unsupported operator", std::move(detail), tok.range);
        ++told_bitwise_;
      }
      break;
    case TokenType::kBacktick:
      // Report every other one so the two ends of one back-quoted string give one error.
      if (told_backtick_ % 2 == 0) {
        diags_.AddError("Invalid character",
                        "The \"`\" character is not valid. To create a multi-line string, use "
                        "the \"heredoc\" syntax, like \"<<EOT\".",
                        tok.range);
      }
      if (told_backtick_ <= 2) ++told_backtick_;
      break;
    case TokenType::kApostrophe:
      if (told_apostrophe_ % 2 == 0) {
        diags_.AddError("Invalid character",
                        "Single quotes are not valid. Use double quotes (\") to enclose strings.",
                        tok.range);
      }
      if (told_apostrophe_ <= 2) ++told_apostrophe_;
      break;
    case TokenType::kSemicolon:
      if (told_semicolon_ < 1) {
        diags_.AddError("Invalid character",
                        "The \";\" character is not valid. Use newlines to separate arguments and "
                        "blocks, and commas to separate items in collection values.",
                        tok.range);
        ++told_semicolon_;
      }
      break;
    case TokenType::kBadUTF8:
      if (told_bad_utf8_ < 1) {
        diags_.AddError("Invalid character encoding",
                        "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is "
                        "selected in your editor.",
                        tok.range);
        ++told_bad_utf8_;
      }
      break;
    case TokenType::kQuotedNewline:
      diags_.AddError("Invalid multi-line string",
                      "Quoted strings may not be split over multiple lines. To produce a "
                      "multi-line string, either use the \\n escape to represent a newline "
                      "character or use the \"heredoc\" multi-line template syntax.",
                      tok.range);
      break;
    case TokenType::kInvalid:
      if (tok.bytes == "\u201C" || tok.bytes == "\u201D") {
        diags_.AddError("Invalid character",
                        "\"Curly quotes\" are not valid here. These can sometimes be "
                        "inadvertently introduced when sharing code via documents or discussion "
                        "forums. It might help to replace the character with a \"straight quote\".",
                        tok.range);
      } else {
        diags_.AddError("Invalid character", "This character is not used within the language.",
                        tok.range);
      }
      break;
    default:
      break;
  }
}

TokenStream::TokenStream(std::string_view src, FileName filename, Pos start,
                         TokenPositions positions)
    : lexer_(std::make_unique<Lexer>(src, filename, start, positions)),
      src_(src),
      filename_(filename),
      base_byte_(start.byte),
      positions_(positions),
      malformed_(&lexer_->malformed()) {}
TokenStream::~TokenStream() = default;
std::size_t TokenStream::Lex(Token* out) {
  if (positions_ == TokenPositions::kFull) return lexer_->Lex(out);
  if (!compact_batch_) compact_batch_ = std::make_unique<CompactToken[]>(kMaxBatch);
  const std::size_t n = lexer_->Lex(compact_batch_.get());
  for (std::size_t i = 0; i < n; ++i) out[i] = Expand(compact_batch_[i]);
  return n;
}
std::size_t TokenStream::Lex(CompactToken* out) { return lexer_->Lex(out); }
bool TokenStream::Pull(std::vector<Token>& out) {
  Token batch[kMaxBatch];
  const std::size_t n = Lex(batch);
  out.insert(out.end(), batch, batch + n);
  return n > 0;
}
Diagnostics TokenStream::TakeDiagnostics() { return lexer_->TakeDiagnostics(); }
std::optional<Range> TokenStream::FindMalformed(const Token& tok) const {
  const std::vector<ByteSpan>& spans = *malformed_;
  const auto start = static_cast<std::uint32_t>(tok.range.start.byte - base_byte_);
  const auto end = static_cast<std::uint32_t>(tok.range.end.byte - base_byte_);
  const auto it =
      std::lower_bound(spans.begin(), spans.end(), start,
                       [](const ByteSpan& s, std::uint32_t at) { return s.start < at; });
  if (it == spans.end() || it->end > end) return std::nullopt;
  return Range{filename_, Pos{0, 0, base_byte_ + static_cast<int>(it->start)},
               Pos{0, 0, base_byte_ + static_cast<int>(it->end)}};
}

Diagnostics LexConfigInto(std::string_view src, FileName filename, std::vector<Token>& tokens,
                          Pos start) {
  TokenStream stream(src, filename, start);
  while (stream.Pull(tokens)) {
  }
  return stream.TakeDiagnostics();
}

LexResult LexConfig(std::string_view src, FileName filename, Pos start) {
  LexResult result;
  result.tokens.reserve(src.size() / 4 + 1);
  result.diagnostics = LexConfigInto(src, filename, result.tokens, start);
  return result;
}

}  // namespace kelvane::hcl
