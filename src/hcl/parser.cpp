#include "hcl/parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>

#include <fmt/core.h>

#include "hcl/arena.hpp"
#include "hcl/string_literal.hpp"
#include "hcl/text.hpp"
#include "hcl/token_stream.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

using TT = TokenType;

// Deeper nesting than this (expressions within expressions, blocks, template directives) is
// refused with an error instead of exhausting the stack. A bracket costs two levels (the
// expression and its term), so this admits 1024 nested brackets; parsing them and the later
// walks of the tree (references, evaluation, formatting) take about 2 KB of stack per bracket,
// some 2 MB in all, a quarter of the usual 8 MB main-thread stack.
constexpr int kMaxNesting = 2048;
// Longer chains of operations that build a left-leaning tree (a + b + c + ...) are refused for
// the same reason: code that walks the tree recurses along them.
constexpr int kMaxChain = 1024;

bool IsKeyword(const Token& tok, std::string_view word) {
  return tok.type == TT::kIdent && tok.bytes == word;
}

TT OppositeBracket(TT type) {
  switch (type) {
    case TT::kOBrace:
      return TT::kCBrace;
    case TT::kOBrack:
      return TT::kCBrack;
    case TT::kOParen:
      return TT::kCParen;
    case TT::kOQuote:
      return TT::kCQuote;
    case TT::kOHeredoc:
      return TT::kCHeredoc;
    case TT::kCBrace:
      return TT::kOBrace;
    case TT::kCBrack:
      return TT::kOBrack;
    case TT::kCParen:
      return TT::kOParen;
    case TT::kCQuote:
      return TT::kOQuote;
    case TT::kCHeredoc:
      return TT::kOHeredoc;
    case TT::kTemplateControl:
    case TT::kTemplateInterp:
      return TT::kTemplateSeqEnd;
    case TT::kTemplateSeqEnd:
      // Ambiguous; recovery counts both openers as this one.
      return TT::kTemplateInterp;
    default:
      return TT::kEOF;  // matches nothing but the end
  }
}

// A binary operator: its operation and its precedence level, from 0 (`||`, binding loosest)
// to 5 (`*` `/` `%`).
struct BinaryOperator {
  Operation op;
  int level;
};

std::optional<BinaryOperator> BinaryOperatorOf(TT type) {
  switch (type) {
    case TT::kOr:
      return BinaryOperator{Operation::kLogicalOr, 0};
    case TT::kAnd:
      return BinaryOperator{Operation::kLogicalAnd, 1};
    case TT::kEqualOp:
      return BinaryOperator{Operation::kEqual, 2};
    case TT::kNotEqual:
      return BinaryOperator{Operation::kNotEqual, 2};
    case TT::kGreaterThan:
      return BinaryOperator{Operation::kGreaterThan, 3};
    case TT::kGreaterThanEq:
      return BinaryOperator{Operation::kGreaterThanOrEqual, 3};
    case TT::kLessThan:
      return BinaryOperator{Operation::kLessThan, 3};
    case TT::kLessThanEq:
      return BinaryOperator{Operation::kLessThanOrEqual, 3};
    case TT::kPlus:
      return BinaryOperator{Operation::kAdd, 4};
    case TT::kMinus:
      return BinaryOperator{Operation::kSubtract, 4};
    case TT::kStar:
      return BinaryOperator{Operation::kMultiply, 5};
    case TT::kSlash:
      return BinaryOperator{Operation::kDivide, 5};
    case TT::kPercent:
      return BinaryOperator{Operation::kModulo, 5};
    default:
      return std::nullopt;
  }
}

// The parser's window on the token stream: storage the lexer writes its batches into
// directly. Tokens are plain data, so the storage is raw memory (no token is constructed or
// destroyed here, and moving them is a memory copy).
class TokenWindow {
 public:
  // For a source of `source_size` bytes (which sizes the first storage).
  explicit TokenWindow(std::size_t source_size) : first_capacity_(FirstCapacity(source_size)) {}
  ~TokenWindow() { ::operator delete(data_); }
  TokenWindow(const TokenWindow&) = delete;
  TokenWindow& operator=(const TokenWindow&) = delete;

  const Token& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

  // Lexes the next batch onto the end; false once the stream has ended (its last token, kEOF,
  // is in the window or was dropped from it).
  bool Fill(TokenStream& stream) {
    if (ended_) return false;
    if (capacity_ - size_ < TokenStream::kMaxBatch) Grow();
    const std::size_t n = stream.Lex(data_ + size_);
    size_ += n;
    ended_ = data_[size_ - 1].type == TokenType::kEOF;
    return true;
  }
  // Drops the first `n` tokens.
  void DropFront(std::size_t n) {
    std::memmove(static_cast<void*>(data_), data_ + n, (size_ - n) * sizeof(Token));
    size_ -= n;
  }

 private:
  // Room for a batch and about as many tokens as the source has (tokens average several
  // bytes), but no more than the parser holds at once: it drops the tokens it has read once 256
  // have gathered (DropConsumedTokens), so the first size is normally the only one.
  static std::size_t FirstCapacity(std::size_t source_size) {
    return TokenStream::kMaxBatch +
           std::min<std::size_t>(source_size / 4, 16 * TokenStream::kMaxBatch);
  }

  void Grow() {
    const std::size_t capacity = capacity_ == 0 ? first_capacity_ : 2 * capacity_;
    auto* data = static_cast<Token*>(::operator new(capacity * sizeof(Token)));
    if (size_ > 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(Token));
    ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
  }

  static_assert(std::is_trivially_copyable_v<Token> && std::is_trivially_destructible_v<Token>);
  std::size_t first_capacity_;
  bool ended_ = false;
  Token* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Makes the nodes of one parse, from one NodeArena.
class NodeMaker {
 public:
  explicit NodeMaker(std::size_t source_size) : arena_(NodeArena::Create(source_size)) {}
  ~NodeMaker() {
    arena_->Seal();
    arena_->Unref();
  }
  NodeMaker(const NodeMaker&) = delete;
  NodeMaker& operator=(const NodeMaker&) = delete;

  template <typename T, typename... Args>
  std::shared_ptr<T> Make(Args&&... args) {
    return std::allocate_shared<T>(ArenaAllocator<T>(arena_), std::forward<Args>(args)...);
  }

  ExprPtr Literal(Value&& v, const Range& r) { return Make<LiteralValueExpr>(std::move(v), r); }
  ExprPtr String(std::string&& s, const Range& r) {
    NormalizeNfcInPlace(s);
    return Literal(Value::String(std::move(s)), r);
  }
  // The stand-in for an expression that failed to parse.
  ExprPtr Placeholder(Range r) { return Literal(Value::Unknown(), r); }

 private:
  NodeArena* arena_;
};

// One piece of a template before the directives are matched up.
struct TemplatePart {
  enum class Kind : unsigned char { kLiteral, kInterp, kIf, kElse, kEndIf, kFor, kEndFor, kEnd };

  TemplatePart(Kind k, const Range& r) : kind(k), range(r) {}
  TemplatePart(Kind k, const Range& r, std::string&& v) : kind(k), range(r), value(std::move(v)) {}
  TemplatePart(Kind k, const Range& r, ExprPtr&& e) : kind(k), range(r), expr(std::move(e)) {}

  Kind kind;
  Range range;
  std::string value;         // kLiteral
  ExprPtr expr;              // kInterp: the expression; kIf: the condition; kFor: the collection
  std::string_view key_var;  // kFor: views into the source, which outlives the parse
  std::string_view val_var;

  std::string_view DirectiveName() const {
    switch (kind) {
      case Kind::kElse:
        return "else";
      case Kind::kEndIf:
        return "endif";
      case Kind::kEndFor:
        return "endfor";
      default:
        return "";
    }
  }
};

// Vectors kept for reuse with their capacity, so that building a list while parsing costs one
// allocation: the final, exactly sized vector (see Scratch).
template <typename T>
class VectorPool {
 public:
  std::vector<T> Take() {
    if (free_.empty()) return {};
    std::vector<T> v = std::move(free_.back());
    free_.pop_back();
    return v;
  }
  void Give(std::vector<T> v) {
    v.clear();
    free_.push_back(std::move(v));
  }

 private:
  std::vector<std::vector<T>> free_;
};

// A vector borrowed from a VectorPool for the life of this object.
template <typename T>
class Scratch {
 public:
  explicit Scratch(VectorPool<T>& pool) : pool_(pool), items_(pool.Take()) {}
  ~Scratch() { pool_.Give(std::move(items_)); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::vector<T>& operator*() { return items_; }
  std::vector<T>* operator->() { return &items_; }

  // The items, moved into a vector of exactly their number. A long list keeps the vector it
  // was built in instead: copying it would briefly hold it twice.
  std::vector<T> TakeExact() {
    if (items_.size() >= kKeepBuiltFrom) return std::move(items_);
    std::vector<T> out(std::make_move_iterator(items_.begin()),
                       std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

 private:
  static constexpr std::size_t kKeepBuiltFrom = 64;
  VectorPool<T>& pool_;
  std::vector<T> items_;
};

// Finds redefined attributes: a short list is searched directly, a long one through a hash map
// built once it is needed.
class AttributeNames {
 public:
  // The index in `attrs` of an earlier attribute named `name`, if there is one.
  std::optional<std::size_t> Find(const std::vector<Attribute>& attrs, std::string_view name) {
    if (attrs.size() < kLinearLimit) {
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].name == name) return i;
      }
      return std::nullopt;
    }
    // Keys are copies: the attributes' own strings move when their vector grows.
    for (; indexed_ < attrs.size(); ++indexed_) map_.emplace(attrs[indexed_].name, indexed_);
    if (auto it = map_.find(std::string(name)); it != map_.end()) return it->second;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kLinearLimit = 24;
  std::unordered_map<std::string, std::size_t> map_;
  std::size_t indexed_ = 0;
};

class Parser {
 public:
  Parser(TokenStream& stream, NodeMaker& nodes, Diagnostics& diags)
      : stream_(stream), nodes_(nodes), window_(stream.source_size()), diags_(diags) {
    newlines_.push_back(true);
    Settle();
  }

  void PushNewlines(bool include) {
    newlines_.push_back(include);
    SetNewlines(include);
  }
  void PopNewlines() {
    newlines_.pop_back();
    SetNewlines(newlines_.back() != 0);
  }

  // ---- Token access --------------------------------------------------------------------------

  // The next token that the current newline mode lets through. A `#` or `//` comment holds the
  // newline that ends it, so where newlines matter it stands in for that newline.
  Token Peek() const {
    const Token& tok = window_[cur_ - first_];
    if (tok.type != TT::kComment) return tok;  // a comment is only next as its newline
    return Token{tok.bytes.substr(tok.bytes.size() - 1), tok.range, TT::kNewline};
  }
  // The type of the token Peek would return, without copying it.
  TT PeekType() const { return cur_type_; }
  Token Read() {
    Token tok = Peek();
    Skip();
    return tok;
  }
  // Read() for a token the caller does not look at.
  void Skip() {
    next_ = cur_advance_;
    DropConsumedTokens();
    Settle();
  }
  // Peek().range, without copying the token (a comment standing in for a newline keeps its
  // own range).
  const Range& NextRange() const { return window_[cur_ - first_].range; }
  // The range of the token read last (DropConsumedTokens keeps it in the window).
  Range PrevRange() const { return next_ == 0 ? NextRange() : window_[next_ - 1 - first_].range; }

  void SetNewlines(bool include) {
    if (include == include_newlines_) return;
    include_newlines_ = include;
    Settle();
  }

  // Finds the token that Peek returns, from next_ in the current newline mode; called whenever
  // either changes, so that looking at the next token (which the parser does many times for
  // each one it reads) costs a load. The usual case, a next token already lexed that is neither
  // a comment nor a newline being skipped, is settled inline.
  void Settle() {
    if (next_ < first_ + window_.size()) {
      const TT type = window_[next_ - first_].type;
      if (StandsForItself(type, include_newlines_)) return SetCurrent(next_, type);
    }
    SettleSlowly();
  }

  // True when a token of `type` is the next token as it is: comments and, where newlines are
  // skipped, newlines are not.
  static bool StandsForItself(TT type, bool newlines) {
    return type != TT::kComment && (newlines || type != TT::kNewline);
  }

  // The token at `index` is next, read as a token of `type`, and reading it moves next_ past it.
  void SetCurrent(std::size_t index, TT type) {
    cur_ = index;
    cur_type_ = type;
    cur_advance_ = index + 1;
  }

  [[gnu::noinline]] void SettleSlowly() {
    for (std::size_t i = next_;; ++i) {
      const Token* tok = TokenAt(i);
      if (tok == nullptr) {  // past the end: the kEOF token again, without moving
        SetCurrent(i - 1, window_[i - 1 - first_].type);
        cur_advance_ = next_;
        return;
      }
      if (StandsForItself(tok->type, include_newlines_)) return SetCurrent(i, tok->type);
      // Where newlines count, a `#` or `//` comment stands for the newline that ends it; other
      // comments, and newlines where they do not count, are passed over.
      if (tok->type == TT::kComment && include_newlines_ && !tok->bytes.empty() &&
          tok->bytes.back() == '\n') {
        return SetCurrent(i, TT::kNewline);
      }
    }
  }

  // The token at index i of the whole stream, lexing up to it; nullptr after the kEOF token.
  // Tokens before the previous one are dropped now and then, so only a small window is held.
  const Token* TokenAt(std::size_t i) const {
    while (i >= first_ + window_.size()) {
      if (!window_.Fill(stream_)) return nullptr;
    }
    return &window_[i - first_];
  }

  void DropConsumedTokens() {
    constexpr std::size_t kKeep = 1;  // PrevRange needs the token just read
    if (next_ < first_ + kKeep + 256) return;
    const std::size_t drop = next_ - kKeep - first_;
    window_.DropFront(drop);
    first_ += drop;
  }

  // ---- Error recovery ------------------------------------------------------------------------

  // Skips to the token after the `end` that matches the current nesting and returns it.
  Token Recover(TT end) {
    const TT start = OppositeBracket(end);
    recovery_ = true;
    int nest = 0;
    for (;;) {
      const Token tok = Read();
      TT type = tok.type;
      if (end == TT::kTemplateSeqEnd && type == TT::kTemplateControl) type = TT::kTemplateInterp;
      if (type == start && start != TT::kEOF) {
        ++nest;
      } else if (type == end) {
        if (nest < 1) return tok;
        --nest;
      } else if (type == TT::kEOF) {
        return tok;
      }
    }
  }

  // Skips to the end of the current body item: the next newline outside any brackets.
  void RecoverAfterBodyItem() {
    recovery_ = true;
    std::vector<TT> open;
    for (;;) {
      const Token tok = Read();
      switch (tok.type) {
        case TT::kNewline:
          if (open.empty()) return;
          break;
        case TT::kEOF:
          return;
        case TT::kOBrace:
        case TT::kOBrack:
        case TT::kOParen:
        case TT::kOQuote:
        case TT::kOHeredoc:
        case TT::kTemplateInterp:
        case TT::kTemplateControl:
          open.push_back(tok.type);
          break;
        case TT::kCBrace:
        case TT::kCBrack:
        case TT::kCParen:
        case TT::kCQuote:
        case TT::kCHeredoc: {
          const TT opener = OppositeBracket(tok.type);
          while (!open.empty() && open.back() != opener) open.pop_back();
          if (!open.empty()) open.pop_back();
          break;
        }
        case TT::kTemplateSeqEnd:
          while (!open.empty() && open.back() != TT::kTemplateInterp &&
                 open.back() != TT::kTemplateControl) {
            open.pop_back();
          }
          if (!open.empty()) open.pop_back();
          break;
        default:
          break;
      }
    }
  }

  std::size_t Mark() const { return diags_.size(); }
  bool ErrorsSince(std::size_t mark) const { return diags_.size() > mark; }

  void Error(std::string summary, std::string detail, Range subject,
             std::optional<Range> context = std::nullopt) {
    diags_.AddError(std::move(summary), std::move(detail), subject, context);
  }

  // Guards recursion. When the input nests too deeply it reports that once, skips the rest of
  // the input (so that every enclosing loop ends) and returns false.
  bool Enter(const Range& where) {
    if (depth_ >= kMaxNesting) [[unlikely]] {
      return TooDeep(kNestedTooDeep, kMaxNesting, where);
    }
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }

  // Guards the length of a left-leaning chain (a + b + c, a[i][j], x[*][*]): code that walks or
  // frees the tree recurses along it. Each link lasts until the ChainScope that was open when
  // it was added ends. Like Enter, false after skipping the rest of the input.
  bool Link(const Range& where) {
    if (chain_ >= kMaxChain) [[unlikely]] {
      return TooDeep(kChainedTooLong, kMaxChain, where);
    }
    ++chain_;
    return true;
  }
  class ChainScope {
   public:
    explicit ChainScope(Parser& p) : parser_(p), saved_(p.chain_) {}
    ~ChainScope() { parser_.chain_ = saved_; }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;

   private:
    Parser& parser_;
    int saved_;
  };

  // The details of the two limits; {} is the limit.
  static constexpr std::string_view kNestedTooDeep =
      "This is nested more than {} levels deep, which is not supported.";
  static constexpr std::string_view kChainedTooLong =
      "This expression chains more than {} operations, which is not supported.";

  // Kept out of line, so that the guards above stay a compare and an increment.
  [[gnu::noinline]] bool TooDeep(std::string_view detail, int limit, const Range& where) {
    if (!recovery_) Error("Nesting too deep", fmt::format(fmt::runtime(detail), limit), where);
    recovery_ = true;
    while (Read().type != TT::kEOF) {
    }
    return false;
  }

  // ---- Bodies --------------------------------------------------------------------------------

  std::shared_ptr<Body> ParseBody(TT end) {
    auto body = nodes_.Make<Body>();
    BodyItems items(*this);
    const Range start_range = PrevRange();
    Range end_range;
    for (;;) {
      const TT next = PeekType();
      if (next == end) {
        end_range = NextRange();
        Skip();
        break;
      }
      if (next == TT::kNewline) {
        Skip();
        continue;
      }
      if (next == TT::kIdent) {
        ParseBodyItem(items);
        continue;
      }
      const Token bad = Read();
      if (!recovery_) {
        if (bad.type == TT::kOQuote) {
          Error("Invalid argument name", "Argument names must not be quoted.", bad.range);
        } else if (bad.type == TT::kEOF) {
          Error("Unclosed configuration block",
                "There is no closing brace for this block before the end of the file. This may "
                "be caused by incorrect brace nesting elsewhere in this file.",
                start_range);
        } else {
          Error("Argument or block definition required",
                "An argument or block definition is required here.", bad.range);
        }
      }
      end_range = PrevRange();
      if (bad.type != TT::kEOF) Recover(end);
      break;
    }
    body->attributes = items.attributes.TakeExact();
    body->blocks = items.blocks.TakeExact();
    body->src_range = RangeBetween(start_range, end_range);
    body->end_range = RangeAt(end_range.filename, end_range.end);
    body->IndexAttributes();
    return body;
  }

  // The attributes and blocks of a body being parsed.
  struct BodyItems {
    explicit BodyItems(Parser& p) : attributes(p.attribute_pool_), blocks(p.block_pool_) {}
    Scratch<Attribute> attributes;
    Scratch<Block> blocks;
    AttributeNames names;
  };

  void ParseBodyItem(BodyItems& items) {
    const Token ident = Read();
    const TT next = PeekType();
    if (next == TT::kEqual) {
      Attribute attr = FinishBodyAttribute(ident, false);
      AddAttribute(items, std::move(attr));
      return;
    }
    if (next == TT::kOQuote || next == TT::kOBrace || next == TT::kIdent) {
      if (std::optional<Block> block = FinishBodyBlock(ident))
        items.blocks->push_back(std::move(*block));
      return;
    }
    RecoverAfterBodyItem();
    Error("Argument or block definition required",
          "An argument or block definition is required here. To set an argument, use the equals "
          "sign \"=\" to introduce the argument value.",
          ident.range);
  }

  void AddAttribute(BodyItems& items, Attribute&& attr) {
    if (std::optional<std::size_t> earlier = items.names.Find(*items.attributes, attr.name)) {
      const Attribute& existing = (*items.attributes)[*earlier];
      Error("Attribute redefined",
            fmt::format("The argument {} was already set at {}. Each argument may be set only "
                        "once.",
                        QuoteText(attr.name), existing.name_range.String()),
            attr.name_range);
      return;
    }
    items.attributes->push_back(std::move(attr));
  }

  Attribute FinishBodyAttribute(const Token& ident, bool single_line) {
    const Token equals = Read();
    Range end_range;
    const std::size_t mark = Mark();
    ExprPtr expr = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      RecoverAfterBodyItem();
    } else {
      end_range = PrevRange();
      if (!single_line) {
        const Token end = Peek();
        if (end.type != TT::kNewline && end.type != TT::kEOF) {
          if (!recovery_) {
            std::string summary = "Missing newline after argument";
            std::string detail = "An argument definition must end with a newline.";
            if (end.type == TT::kComma) {
              summary = "Unexpected comma after argument";
              detail = "Argument definitions must be separated by newlines, not commas. " + detail;
            }
            Error(std::move(summary), std::move(detail), end.range,
                  RangeBetween(ident.range, end.range));
          }
          end_range = PrevRange();
          RecoverAfterBodyItem();
        } else {
          end_range = PrevRange();
          Skip();  // the newline
        }
      }
    }
    Attribute attr;
    attr.name = std::string(ident.bytes);
    attr.expr = std::move(expr);
    attr.src_range = RangeBetween(ident.range, end_range);
    attr.name_range = ident.range;
    attr.equals_range = equals.range;
    return attr;
  }

  std::optional<Block> FinishBodyBlock(const Token& ident) {
    Block block;
    block.type = std::string(ident.bytes);
    block.type_range = ident.range;
    Token open_brace;
    for (bool header = true; header;) {
      const Token tok = Peek();
      switch (tok.type) {
        case TT::kOBrace:
          open_brace = Read();
          header = false;
          break;
        case TT::kOQuote: {
          auto [label, range] = ParseQuotedStringLiteral();
          block.labels.push_back(std::move(label));
          block.label_ranges.push_back(range);
          break;
        }
        case TT::kIdent:
          Skip();
          block.labels.emplace_back(tok.bytes);
          block.label_ranges.push_back(tok.range);
          break;
        default:
          BadBlockHeader(ident, tok);
          RecoverAfterBodyItem();
          block.open_brace_range = block.close_brace_range = ident.range;
          block.body = PlaceholderBody(ident.range, ident.range);
          return block;
      }
    }

    if (!Enter(open_brace.range)) {
      block.open_brace_range = open_brace.range;
      block.close_brace_range = PrevRange();
      block.body = PlaceholderBody(RangeBetween(open_brace.range, PrevRange()), PrevRange());
      return block;
    }
    std::shared_ptr<Body> body;
    Diagnostics outer = std::exchange(diags_, Diagnostics());
    const TT after_brace = PeekType();
    Diagnostics layout;  // errors about the one-line form, reported before the body's own
    if (after_brace == TT::kNewline || after_brace == TT::kEOF || after_brace == TT::kCBrace) {
      body = ParseBody(TT::kCBrace);
    } else {
      body = ParseSingleAttrBody();
      std::swap(layout, diags_);
      CheckSingleLineBlockEnd();
      std::swap(layout, diags_);
    }
    Diagnostics body_diags = std::exchange(diags_, std::move(outer));
    diags_.Append(layout);
    diags_.Append(body_diags);
    Leave();

    const Range close_range = PrevRange();
    const Token eol = Peek();
    if (eol.type == TT::kNewline || eol.type == TT::kEOF) {
      Skip();
    } else {
      if (!recovery_) {
        Error("Missing newline after block definition",
              "A block definition must end with a newline.", eol.range,
              RangeBetween(ident.range, eol.range));
      }
      RecoverAfterBodyItem();
    }
    if (!body) body = PlaceholderBody(RangeBetween(open_brace.range, close_range), close_range);
    block.body = std::move(body);
    block.open_brace_range = open_brace.range;
    block.close_brace_range = close_range;
    return block;
  }

  std::shared_ptr<Body> PlaceholderBody(Range src, Range end) {
    auto body = nodes_.Make<Body>();
    body->src_range = src;
    body->end_range = end;
    return body;
  }

  void BadBlockHeader(const Token& ident, const Token& tok) {
    const Range context = RangeBetween(ident.range, tok.range);
    if (tok.type == TT::kEqual) {
      Error("Invalid block definition",
            "The equals sign \"=\" indicates an argument definition, and must not be used when "
            "defining a block.",
            tok.range, context);
    } else if (tok.type == TT::kNewline) {
      Error("Invalid block definition",
            "A block definition must have block content delimited by \"{\" and \"}\", starting on "
            "the same line as the block header.",
            tok.range, context);
    } else if (!recovery_) {
      Error("Invalid block definition",
            "Either a quoted string block label or an opening brace (\"{\") is expected here.",
            tok.range, context);
    }
  }

  // After a one-line block's attribute: expects the closing brace.
  void CheckSingleLineBlockEnd() {
    const Token next = Peek();
    switch (next.type) {
      case TT::kCBrace:
        Skip();
        return;
      case TT::kComma:
        Error("Invalid single-argument block definition",
              "Single-line block syntax can include only one argument definition. To define "
              "multiple arguments, use the multi-line block syntax with one argument definition "
              "per line.",
              next.range);
        break;
      case TT::kNewline:
        Error("Invalid single-argument block definition",
              "An argument definition on the same line as its containing block creates a "
              "single-line block definition, which must also be closed on the same line. Place "
              "the block's closing brace immediately after the argument definition.",
              next.range);
        break;
      default:
        if (!recovery_) {
          Error("Invalid single-argument block definition",
                "A single-line block definition must end with a closing brace immediately after "
                "its single argument definition.",
                next.range);
        }
        break;
    }
    Recover(TT::kCBrace);
  }

  // `{ name = expr }` on one line.
  std::shared_ptr<Body> ParseSingleAttrBody() {
    const Token ident = Read();
    if (ident.type != TT::kIdent) {
      RecoverAfterBodyItem();
      Error("Argument or block definition required",
            "An argument or block definition is required here.", ident.range);
      return nullptr;
    }
    const Token next = Peek();
    if (next.type == TT::kEqual) {
      Attribute attr = FinishBodyAttribute(ident, true);
      auto body = nodes_.Make<Body>();
      body->src_range = attr.src_range;
      body->end_range = RangeAt(attr.src_range.filename, attr.src_range.end);
      body->attributes.push_back(std::move(attr));
      body->IndexAttributes();
      return body;
    }
    RecoverAfterBodyItem();
    if (next.type == TT::kOQuote || next.type == TT::kOBrace || next.type == TT::kIdent) {
      Error("Argument definition required",
            fmt::format("A single-line block definition can contain only a single argument. If "
                        "you meant to define argument {}, use an equals sign to assign it a "
                        "value. To define a nested block, place it on a line of its own within "
                        "its parent block.",
                        QuoteText(ident.bytes)),
            RangeBetween(ident.range, next.range));
    } else {
      Error("Argument or block definition required",
            "An argument or block definition is required here. To set an argument, use the "
            "equals sign \"=\" to introduce the argument value.",
            ident.range);
    }
    return nullptr;
  }

  // A quoted block label: its decoded text (not normalised) and its range with the quotes.
  std::pair<std::string, Range> ParseQuotedStringLiteral() {
    const Token open = Read();
    std::string out;
    Range end_range;
    for (;;) {
      const Token tok = Read();
      if (tok.type == TT::kCQuote) {
        end_range = tok.range;
        break;
      }
      if (tok.type == TT::kQuotedLit) {
        out += DecodeStringLiteral(tok, diags_);
        continue;
      }
      if (tok.type == TT::kTemplateControl || tok.type == TT::kTemplateInterp) {
        const std::string_view which = tok.type == TT::kTemplateControl ? "%" : "$";
        Error("Invalid string literal",
              fmt::format("Template sequences are not allowed in this string. To include a "
                          "literal {}, double it (as \"{}{}\") to escape it.",
                          QuoteText(which), which, which),
              tok.range, RangeBetween(open.range, tok.range));
        out += which;
        out += "{ ... }";
        Recover(TT::kTemplateSeqEnd);
        continue;
      }
      if (tok.type == TT::kEOF) {
        Error("Unterminated template string", "No closing marker was found for the string.",
              tok.range, RangeBetween(open.range, tok.range));
        end_range = tok.range;
        break;
      }
      Error("Invalid string literal", "This item is not valid in a string literal.", tok.range,
            RangeBetween(open.range, tok.range));
      Recover(TT::kCQuote);
      end_range = PrevRange();
      break;
    }
    return {std::move(out), RangeBetween(open.range, end_range)};
  }

  // ---- Expressions ---------------------------------------------------------------------------

  ExprPtr ParseExpression() {
    if (!Enter(NextRange())) return nodes_.Placeholder(PrevRange());
    ExprPtr e = ParseTernaryConditional();
    Leave();
    return e;
  }

  ExprPtr ParseTernaryConditional() {
    const Range start_range = NextRange();
    std::size_t mark = Mark();
    ExprPtr cond = ParseBinaryOps(0);
    if (recovery_ && ErrorsSince(mark)) return cond;
    if (PeekType() != TT::kQuestion) return cond;
    Skip();
    mark = Mark();
    ExprPtr true_result = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) return cond;
    const Token colon = Peek();
    if (colon.type != TT::kColon) {
      Error("Missing false expression in conditional",
            "The conditional operator (...?...:...) requires a false expression, delimited by a "
            "colon.",
            colon.range, RangeBetween(start_range, colon.range));
      return cond;
    }
    Skip();
    mark = Mark();
    ExprPtr false_result = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) return cond;
    const Range range = RangeBetween(start_range, false_result->range());
    return nodes_.Make<ConditionalExpr>(std::move(cond), std::move(true_result),
                                        std::move(false_result), range);
  }

  // Operands joined by binary operators of level `min_level` or tighter; operators of one level
  // associate to the left. After an operand with an error (in recovery) it returns what it has.
  ExprPtr ParseBinaryOps(int min_level) {
    ChainScope links(*this);
    std::size_t mark = Mark();
    ExprPtr lhs = ParseExpressionWithTraversals();
    if (recovery_ && ErrorsSince(mark)) return lhs;
    for (;;) {
      const std::optional<BinaryOperator> op = BinaryOperatorOf(PeekType());
      if (!op || op->level < min_level) return lhs;
      Skip();
      mark = Mark();
      ExprPtr rhs = ParseBinaryOps(op->level + 1);
      if (recovery_ && ErrorsSince(mark)) return lhs;
      const Range range = RangeBetween(lhs->range(), rhs->range());
      lhs = nodes_.Make<BinaryOpExpr>(op->op, std::move(lhs), std::move(rhs), range);
      if (!Link(range)) return lhs;
    }
  }

  ExprPtr ParseExpressionWithTraversals() {
    ExprPtr term = ParseExpressionTerm();
    if (term) {
      // Most terms have no traversal after them: then no chain is needed.
      const TT next = PeekType();
      if (next != TT::kDot && next != TT::kOBrack) return term;
      return ParseExpressionTraversals(TraversalChain(*this, std::move(term)));
    }
    // A plain name: it starts a scope traversal.
    return ParseExpressionTraversals(TraversalChain(*this, root_token_.bytes, root_token_.range));
  }

  // Builds the traversal steps that follow an expression, folding consecutive steps into one
  // ScopeTraversalExpr or RelativeTraversalExpr.
  class TraversalChain {
   public:
    TraversalChain(Parser& parser, ExprPtr from)
        : parser_(parser),
          start_(from->range()),
          source_(std::move(from)),
          steps_(parser.step_pool_) {}
    // A scope traversal rooted at the name `root`.
    TraversalChain(Parser& parser, std::string_view root, const Range& range)
        : parser_(parser), start_(range), steps_(parser.step_pool_), scope_(true), range_(range) {
      TraversalStep& step = steps_->emplace_back();
      step.type = TraversalStep::Type::kRoot;
      step.name = std::string(root);  // exactly its size: assign() would reserve at least 30
      step.range = range;
    }
    TraversalChain(const TraversalChain&) = delete;

    void Add(TraversalStep step) {
      Extend(step.range);
      steps_->push_back(std::move(step));
    }
    // Add(AttrStep(name, range)), built in place.
    void AddAttr(std::string_view name, const Range& range) {
      Extend(range);
      TraversalStep& step = steps_->emplace_back();
      step.type = TraversalStep::Type::kAttr;
      step.name = std::string(name);
      step.range = range;
    }

    // The expression so far, with the pending steps made into a node; the chain gives it up
    // (to Replace, or at its end).
    ExprPtr Take() {
      if (scope_) {
        source_ = parser_.nodes_.Make<ScopeTraversalExpr>(steps_.TakeExact(), range_);
      } else if (!steps_->empty()) {
        source_ = parser_.nodes_.Make<RelativeTraversalExpr>(std::move(source_), steps_.TakeExact(),
                                                             range_);
      }
      scope_ = false;
      return std::move(source_);
    }

    // Goes on from `expr`, made of what Take gave up.
    void Replace(ExprPtr expr) {
      source_ = std::move(expr);
      parser_.Link(source_->range());
    }

    const Range& start() const { return start_; }

   private:
    void Extend(const Range& step_range) {
      range_ = RangeBetween(steps_->empty() && !scope_ ? source_->range() : range_, step_range);
    }

    Parser& parser_;
    ChainScope links_{parser_};
    Range start_;
    ExprPtr source_;
    Scratch<TraversalStep> steps_;
    bool scope_ = false;
    Range range_;
  };

  static TraversalStep AttrStep(std::string_view name, Range range) {
    TraversalStep step;
    step.type = TraversalStep::Type::kAttr;
    step.name = std::string(name);
    step.range = range;
    return step;
  }
  static TraversalStep IndexStep(Value key, Range range) {
    TraversalStep step;
    step.type = TraversalStep::Type::kIndex;
    step.key = std::move(key);
    step.range = range;
    return step;
  }

  void ReportLegacyChain(const Token& num, const Range& subject) {
    const std::size_t dot = num.bytes.find('.');
    Error("Invalid legacy index syntax",
          fmt::format("When using the legacy index syntax, chaining two indexes together is not "
                      "permitted. Use the proper index syntax instead, like [{}][{}].",
                      num.bytes.substr(0, dot), num.bytes.substr(dot + 1)),
          subject);
  }

  ExprPtr ParseExpressionTraversals(TraversalChain&& chain) {
    for (;;) {
      const TT next = PeekType();
      if (next == TT::kDot) {
        if (!ParseDotStep(chain)) continue;
      } else if (next == TT::kOBrack) {
        ParseBracketStep(chain);
      } else {
        break;
      }
    }
    return chain.Take();
  }

  // After `.`: an attribute, a legacy index or an attribute-only splat. False when the chain
  // could not continue.
  bool ParseDotStep(TraversalChain& chain) {
    const Range dot_range = NextRange();
    Skip();
    const Token attr = Peek();
    switch (attr.type) {
      case TT::kIdent: {
        Skip();
        chain.AddAttr(attr.bytes, RangeBetween(dot_range, attr.range));
        return true;
      }
      case TT::kNumberLit: {
        Skip();
        const Range range = RangeBetween(dot_range, attr.range);
        if (attr.bytes.find('.') != std::string_view::npos) {
          ReportLegacyChain(attr, attr.range);
          chain.Add(IndexStep(Value::Unknown(), range));
          return true;
        }
        chain.Add(IndexStep(NumberValue(attr), range));
        return true;
      }
      case TT::kStar:
        return ParseAttrSplat(chain, dot_range);
      default:
        Error("Invalid attribute name", "An attribute name is required after a dot.", attr.range);
        recovery_ = true;
        return true;
    }
  }

  // `.*` followed by `.name` and legacy `.0` steps.
  bool ParseAttrSplat(TraversalChain& chain, const Range& dot_range) {
    const Token marker = Read();
    Traversal steps;
    const Range first_range = NextRange();
    Range last_range = marker.range;
    while (PeekType() == TT::kDot) {
      const Token step_dot = Read();
      const Token next = Peek();
      if (next.type == TT::kNumberLit) {
        Skip();
        const Range range = RangeBetween(step_dot.range, next.range);
        if (next.bytes.find('.') != std::string_view::npos) {
          ReportLegacyChain(next, marker.range);
          steps.push_back(IndexStep(Value::Unknown(), range));
        } else {
          steps.push_back(IndexStep(NumberValue(next), range));
        }
        last_range = next.range;
        continue;
      }
      if (next.type != TT::kIdent) {
        if (!recovery_) {
          if (next.type == TT::kStar) {
            Error("Nested splat expression not allowed",
                  "A splat expression (*) cannot be used inside another attribute-only splat "
                  "expression.",
                  next.range);
          } else {
            Error("Invalid attribute name", "An attribute name is required after a dot.",
                  marker.range);
          }
        }
        recovery_ = true;
        return false;
      }
      Skip();
      steps.push_back(AttrStep(next.bytes, RangeBetween(step_dot.range, next.range)));
      last_range = next.range;
    }
    const Range marker_range = RangeBetween(dot_range, marker.range);
    auto item = nodes_.Make<AnonSymbolExpr>(marker_range);
    ExprPtr each = item;
    if (!steps.empty()) {
      each = nodes_.Make<RelativeTraversalExpr>(item, std::move(steps),
                                                RangeBetween(first_range, last_range));
    }
    const Range range = RangeBetween(chain.start(), last_range);
    chain.Replace(nodes_.Make<SplatExpr>(chain.Take(), std::move(each), std::move(item), range,
                                         marker_range));
    return true;
  }

  // `[*]...`, `[literal]` or `[expression]`.
  void ParseBracketStep(TraversalChain& chain) {
    const Token open = Read();
    PushNewlines(false);  // brackets allow newlines inside
    if (PeekType() == TT::kStar) {
      Skip();
      Token close = Read();
      if (close.type != TT::kCBrack && !recovery_) {
        Error("Missing close bracket on splat index",
              "The star for a full splat operator must be immediately followed by a closing "
              "bracket (\"]\").",
              close.range);
        close = Recover(TT::kCBrack);
      }
      PopNewlines();
      const Range marker_range = RangeBetween(open.range, close.range);
      auto item = nodes_.Make<AnonSymbolExpr>(marker_range);
      if (!Enter(marker_range)) return;
      ExprPtr each = ParseExpressionTraversals(TraversalChain(*this, item));
      Leave();
      const Range range = RangeBetween(chain.start(), each->range());
      chain.Replace(nodes_.Make<SplatExpr>(chain.Take(), std::move(each), std::move(item), range,
                                           marker_range));
      return;
    }
    Token close;
    const std::size_t mark = Mark();
    ExprPtr key = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TT::kCBrack);
    } else {
      close = Read();
      if (close.type != TT::kCBrack && !recovery_) {
        Error("Missing close bracket on index",
              "The index operator must end with a closing bracket (\"]\").", close.range);
        close = Recover(TT::kCBrack);
      }
    }
    PopNewlines();
    const Range bracket_range = RangeBetween(open.range, close.range);
    if (const auto* lit = key->As<LiteralValueExpr>()) {
      chain.Add(IndexStep(lit->value, bracket_range));
      return;
    }
    if (const auto* tmpl = key->As<TemplateExpr>(); tmpl && tmpl->IsStringLiteral()) {
      chain.Add(IndexStep(tmpl->parts.front()->As<LiteralValueExpr>()->value, bracket_range));
      return;
    }
    const Range range = RangeBetween(chain.start(), bracket_range);
    chain.Replace(
        nodes_.Make<IndexExpr>(chain.Take(), std::move(key), range, open.range, bracket_range));
  }

  Value NumberValue(const Token& tok) {
    if (std::optional<Number> n = Number::Parse(tok.bytes)) return Value::FromNumber(std::move(*n));
    Error("Invalid number literal",
          "Failed to recognize the value of this number literal: its exponent is out of range.",
          tok.range);
    return Value::Unknown();
  }

  ExprPtr ParseExpressionTerm() {
    const Token start = Peek();
    if (!Enter(start.range)) return nodes_.Placeholder(start.range);
    ExprPtr term = ParseTermInner(start);
    Leave();
    return term;
  }

  ExprPtr ParseTermInner(const Token& start) {
    switch (start.type) {
      case TT::kOParen:
        return ParseParentheses();
      case TT::kNumberLit: {
        Skip();
        return nodes_.Literal(NumberValue(start), start.range);
      }
      case TT::kIdent: {
        Skip();
        if (PeekType() == TT::kOParen) return FinishFunctionCall(start);
        if (start.bytes == "true") return nodes_.Literal(Value::Bool(true), start.range);
        if (start.bytes == "false") return nodes_.Literal(Value::Bool(false), start.range);
        if (start.bytes == "null") return nodes_.Literal(Value::Null(), start.range);
        root_token_ = start;
        return nullptr;  // the caller starts a traversal at this name
      }
      case TT::kOQuote:
      case TT::kOHeredoc:
        return ParseTemplate();
      case TT::kMinus:
      case TT::kBang:
        return ParseUnary();
      case TT::kOBrack:
        return ParseTupleCons();
      case TT::kOBrace:
        return ParseObjectCons();
      default:
        if (!recovery_) {
          Error("Invalid expression",
                "Expected the start of an expression, but found an invalid expression token.",
                start.range);
        }
        recovery_ = true;
        return nodes_.Placeholder(start.range);
    }
  }

  ExprPtr ParseUnary() {
    const Token op = Read();
    // The operand takes its traversals but no binary operators: -a.b + c is (-a.b) + c.
    if (!Enter(op.range)) return nodes_.Placeholder(op.range);
    ExprPtr operand = ParseExpressionWithTraversals();
    Leave();
    const Range range = RangeBetween(op.range, operand->range());
    return nodes_.Make<UnaryOpExpr>(
        op.type == TT::kMinus ? Operation::kNegate : Operation::kLogicalNot, std::move(operand),
        range, op.range);
  }

  ExprPtr ParseParentheses() {
    const Token open = Read();
    PushNewlines(false);
    const std::size_t mark = Mark();
    ExprPtr expr = ParseExpression();
    if (ErrorsSince(mark)) {
      Recover(TT::kCParen);
      PopNewlines();
      return expr;
    }
    const Token close = Peek();
    if (close.type != TT::kCParen) {
      Error("Unbalanced parentheses", "Expected a closing parenthesis to terminate the expression.",
            close.range, RangeBetween(open.range, close.range));
      recovery_ = true;
    }
    const Token cparen = Read();
    PopNewlines();
    return nodes_.Make<ParenthesesExpr>(std::move(expr), RangeBetween(open.range, cparen.range));
  }

  ExprPtr FinishFunctionCall(const Token& name) {
    const Token open = Read();
    Scratch<ExprPtr> args(expr_pool_);
    bool expand_final = false;
    Token close;
    PushNewlines(false);
    for (;;) {
      if (PeekType() == TT::kCParen) {
        close = Read();
        break;
      }
      const std::size_t mark = Mark();
      args->push_back(ParseExpression());
      if (recovery_ && ErrorsSince(mark)) {
        close = Recover(TT::kCParen);
        break;
      }
      const Token sep = Read();
      if (sep.type == TT::kCParen) {
        close = sep;
        break;
      }
      if (sep.type == TT::kEllipsis) {
        expand_final = true;
        if (PeekType() != TT::kCParen) {
          if (!recovery_) {
            Error("Missing closing parenthesis",
                  "An expanded function argument (with ...) must be immediately followed by "
                  "closing parentheses.",
                  sep.range, RangeBetween(name.range, sep.range));
          }
          close = Recover(TT::kCParen);
        } else {
          close = Read();
        }
        break;
      }
      if (sep.type != TT::kComma) {
        if (sep.type == TT::kEOF) {
          Error("Unterminated function call",
                "There is no closing parenthesis for this function call before the end of the "
                "file. This may be caused by incorrect parethesis nesting elsewhere in this file.",
                RangeBetween(name.range, open.range));
        } else {
          Error("Missing argument separator",
                "A comma is required to separate each function argument from the next.", sep.range,
                RangeBetween(name.range, sep.range));
        }
        close = Recover(TT::kCParen);
        break;
      }
      if (PeekType() == TT::kCParen) {
        close = Read();  // a trailing comma
        break;
      }
    }
    PopNewlines();
    return nodes_.Make<FunctionCallExpr>(std::string(name.bytes), args.TakeExact(), expand_final,
                                         RangeBetween(name.range, close.range), name.range,
                                         open.range, close.range);
  }

  ExprPtr ParseTupleCons() {
    const Token open = Read();
    PushNewlines(false);
    if (IsKeyword(Peek(), "for")) {
      ExprPtr e = FinishForExpr(open);
      PopNewlines();
      return e;
    }
    Scratch<ExprPtr> exprs(expr_pool_);
    Token close;
    for (;;) {
      if (PeekType() == TT::kCBrack) {
        close = Read();
        break;
      }
      const std::size_t mark = Mark();
      exprs->push_back(ParseExpression());
      if (recovery_ && ErrorsSince(mark)) {
        close = Recover(TT::kCBrack);
        break;
      }
      const Token next = Peek();
      if (next.type == TT::kCBrack) {
        close = Read();
        break;
      }
      if (next.type != TT::kComma) {
        if (!recovery_) {
          Error("Missing item separator",
                "Expected a comma to mark the beginning of the next item.", next.range,
                RangeBetween(open.range, next.range));
        }
        close = Recover(TT::kCBrack);
        break;
      }
      Skip();
    }
    PopNewlines();
    return nodes_.Make<TupleConsExpr>(exprs.TakeExact(), RangeBetween(open.range, close.range),
                                      open.range);
  }

  ExprPtr ParseObjectCons() {
    const Token open = Read();
    // `for` is looked for with newlines ignored: for expressions do not care about them.
    PushNewlines(false);
    const bool is_for = IsKeyword(Peek(), "for");
    if (is_for) {
      ExprPtr e = FinishForExpr(open);
      PopNewlines();
      return e;
    }
    PopNewlines();
    PushNewlines(true);
    Scratch<ObjectConsItem> items(item_pool_);
    Token close;
    for (;;) {
      const Token next = Peek();
      if (next.type == TT::kNewline) {
        Skip();
        continue;
      }
      if (next.type == TT::kCBrace) {
        close = Read();
        break;
      }
      // A key in parentheses is always an expression, never a bare name.
      const bool force_non_literal = next.type == TT::kOParen;
      std::size_t mark = Mark();
      ExprPtr key = ParseExpression();
      if (recovery_ && ErrorsSince(mark)) {
        close = Recover(TT::kCBrace);
        break;
      }
      auto key_expr = nodes_.Make<ObjectConsKeyExpr>(std::move(key), force_non_literal);
      const Token sep = Peek();
      if (sep.type != TT::kEqual && sep.type != TT::kColon) {
        if (!recovery_) ReportMissingObjectValue(open, sep);
        close = Recover(TT::kCBrace);
        break;
      }
      Skip();
      mark = Mark();
      ExprPtr value = ParseExpression();
      if (recovery_ && ErrorsSince(mark)) {
        close = Recover(TT::kCBrace);
        break;
      }
      items->push_back(ObjectConsItem{std::move(key_expr), std::move(value)});
      const Token after = Peek();
      if (after.type == TT::kCBrace) {
        close = Read();
        break;
      }
      if (after.type != TT::kComma && after.type != TT::kNewline) {
        if (!recovery_) {
          if (after.type == TT::kEOF) {
            ReportUnterminatedObject(open);
          } else {
            Error("Missing attribute separator",
                  "Expected a newline or comma to mark the beginning of the next attribute.",
                  after.range, RangeBetween(open.range, after.range));
          }
        }
        close = Recover(TT::kCBrace);
        break;
      }
      Skip();
    }
    PopNewlines();
    return nodes_.Make<ObjectConsExpr>(items.TakeExact(), RangeBetween(open.range, close.range),
                                       open.range);
  }

  void ReportUnterminatedObject(const Token& open) {
    Error("Unterminated object constructor expression",
          "There is no corresponding closing brace before the end of the file. This may be caused "
          "by incorrect brace nesting elsewhere in this file.",
          open.range);
  }

  void ReportMissingObjectValue(const Token& open, const Token& next) {
    const Range context = RangeBetween(open.range, next.range);
    switch (next.type) {
      case TT::kNewline:
      case TT::kComma:
        Error("Missing attribute value",
              "Expected an attribute value, introduced by an equals sign (\"=\").", next.range,
              context);
        break;
      case TT::kIdent:
        Error("Missing key/value separator",
              "Expected an equals sign (\"=\") to mark the beginning of the attribute value. If "
              "you intended to given an attribute name containing periods or spaces, write the "
              "name in quotes to create a string literal.",
              next.range, context);
        break;
      case TT::kEOF:
        ReportUnterminatedObject(open);
        break;
      default:
        Error("Missing key/value separator",
              "Expected an equals sign (\"=\") to mark the beginning of the attribute value.",
              next.range, context);
        break;
    }
  }

  // Reports a malformed for expression and skips past its closing bracket.
  ExprPtr ForFailure(const Token& open, TT close_type, std::string_view detail) {
    if (!recovery_) {
      const Token next = Peek();
      Error("Invalid 'for' expression", std::string(detail), next.range,
            RangeBetween(open.range, next.range));
    }
    const Token close = Recover(close_type);
    return nodes_.Placeholder(RangeBetween(open.range, close.range));
  }

  ExprPtr FinishForExpr(const Token& open) {
    PushNewlines(false);
    ExprPtr e = ParseForExprInner(open);
    PopNewlines();
    return e;
  }

  ExprPtr ParseForExprInner(const Token& open) {
    Skip();  // `for`
    const bool make_object = open.type == TT::kOBrace;
    const TT close_type = make_object ? TT::kCBrace : TT::kCBrack;
    std::string key_var;
    std::string val_var;
    if (PeekType() != TT::kIdent) {
      return ForFailure(open, close_type, "For expression requires variable name after 'for'.");
    }
    val_var = std::string(Read().bytes);
    if (PeekType() == TT::kComma) {
      key_var = std::move(val_var);
      Skip();
      if (PeekType() != TT::kIdent) {
        return ForFailure(open, close_type,
                          "For expression requires value variable name after comma.");
      }
      val_var = std::string(Read().bytes);
    }
    if (!IsKeyword(Peek(), "in")) {
      return ForFailure(open, close_type,
                        "For expression requires the 'in' keyword after its name declarations.");
    }
    Skip();
    std::size_t mark = Mark();
    ExprPtr coll = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      const Token close = Recover(close_type);
      return nodes_.Placeholder(RangeBetween(open.range, close.range));
    }
    if (PeekType() != TT::kColon) {
      return ForFailure(open, close_type,
                        "For expression requires a colon after the collection expression.");
    }
    Skip();
    ExprPtr key_expr;
    mark = Mark();
    ExprPtr val_expr = ParseExpression();
    if (PeekType() == TT::kFatArrow) {
      Skip();
      key_expr = std::move(val_expr);
      val_expr = ParseExpression();
    }
    if (recovery_ && ErrorsSince(mark)) {
      const Token close = Recover(close_type);
      return nodes_.Placeholder(RangeBetween(open.range, close.range));
    }
    bool group = false;
    Token ellipsis;
    if (PeekType() == TT::kEllipsis) {
      ellipsis = Read();
      group = true;
    }
    ExprPtr cond_expr;
    if (IsKeyword(Peek(), "if")) {
      Skip();
      mark = Mark();
      cond_expr = ParseExpression();
      if (recovery_ && ErrorsSince(mark)) {
        const Token close = Recover(close_type);
        return nodes_.Placeholder(RangeBetween(open.range, close.range));
      }
    }
    Token close;
    if (PeekType() == close_type) {
      close = Read();
    } else {
      if (!recovery_) {
        const Token next = Peek();
        Error("Invalid 'for' expression", "Extra characters after the end of the 'for' expression.",
              next.range, RangeBetween(open.range, next.range));
      }
      close = Recover(close_type);
    }
    const Range whole = RangeBetween(open.range, close.range);
    if (!make_object) {
      if (key_expr) {
        Error("Invalid 'for' expression", "Key expression is not valid when building a tuple.",
              key_expr->range(), whole);
      }
      if (group) {
        Error("Invalid 'for' expression",
              "Grouping ellipsis (...) cannot be used when building a tuple.", ellipsis.range,
              whole);
      }
    } else if (!key_expr) {
      Error("Invalid 'for' expression", "Key expression is required when building an object.",
            val_expr->range(), whole);
    }
    auto f = nodes_.Make<ForExpr>(whole);
    f->key_var = std::move(key_var);
    f->val_var = std::move(val_var);
    f->coll_expr = std::move(coll);
    f->key_expr = std::move(key_expr);
    f->val_expr = std::move(val_expr);
    f->cond_expr = std::move(cond_expr);
    f->group = group;
    f->open_range = open.range;
    f->close_range = close.range;
    return f;
  }

  // ---- Templates -----------------------------------------------------------------------------

  ExprPtr ParseTemplate() {
    const Token open = Read();
    if (open.type == TT::kOQuote) {
      if (ExprPtr simple = ParseSimpleQuotedString(open)) return simple;
    }
    const TT closer = OppositeBracket(open.type);
    const bool flush = open.type == TT::kOHeredoc && open.bytes.size() > 2 && open.bytes[2] == '-';
    Scratch<TemplatePart> parts(part_pool_);
    ParseTemplateParts(closer, *parts);
    if (flush) FlushHeredocParts(*parts);
    const bool passthru = parts->size() == 2 && (*parts)[0].kind == TemplatePart::Kind::kInterp;
    std::vector<ExprPtr> exprs = BuildTemplate(*parts);
    const Range range = RangeBetween(open.range, PrevRange());
    if (passthru) return nodes_.Make<TemplateWrapExpr>(std::move(exprs.front()), range);
    return nodes_.Make<TemplateExpr>(std::move(exprs), range);
  }

  // The commonest template, a quoted string of one literal piece (or none), built directly: the
  // same tree as the general path gives it. nullptr, having read nothing more, for any other.
  ExprPtr ParseSimpleQuotedString(const Token& open) {
    std::optional<Token> piece;
    if (PeekType() == TT::kQuotedLit) {
      // Inside quotes every token stands for itself: the one after the next is the stream's.
      const Token* after = TokenAt(cur_ + 1);
      if (after == nullptr || after->type != TT::kCQuote) return nullptr;
      piece = Read();
    } else if (PeekType() != TT::kCQuote) {
      return nullptr;
    }
    std::vector<ExprPtr> parts;
    parts.reserve(1);
    if (piece) parts.push_back(nodes_.String(DecodeStringLiteral(*piece, diags_), piece->range));
    const Range close_range = NextRange();
    Skip();
    if (!piece) {
      // An empty string, placed right after the closing quote.
      parts.push_back(nodes_.String(std::string(), RangeAt(close_range.filename, close_range.end)));
    }
    return nodes_.Make<TemplateExpr>(std::move(parts), RangeBetween(open.range, close_range));
  }

  void ParseTemplateParts(TT end, std::vector<TemplatePart>& parts) {
    const Range start_range = NextRange();
    bool ltrim_next = false;
    bool next_can_trim_prev = false;
    Range end_range;
    for (;;) {
      const Token next = Read();
      if (next.type == end) {
        end_range = next.range;
        break;
      }
      const bool ltrim = std::exchange(ltrim_next, false);
      const bool can_trim_prev = std::exchange(next_can_trim_prev, false);
      switch (next.type) {
        case TT::kStringLit:
        case TT::kQuotedLit: {
          std::string value = DecodeStringLiteral(next, diags_);
          if (ltrim) value = std::string(TrimUnicodeSpaceLeft(value));
          parts.emplace_back(TemplatePart::Kind::kLiteral, next.range, std::move(value));
          next_can_trim_prev = true;
          break;
        }
        case TT::kTemplateInterp:
          if (can_trim_prev) TrimPreviousLiteral(next, parts);
          ltrim_next = ParseInterpolation(next, start_range, parts);
          break;
        case TT::kTemplateControl:
          if (can_trim_prev) TrimPreviousLiteral(next, parts);
          ltrim_next = ParseDirective(next, start_range, parts);
          break;
        default: {
          if (!recovery_) {
            Error("Unterminated template string", "No closing marker was found for the string.",
                  next.range, RangeBetween(start_range, next.range));
          }
          end_range = Recover(end).range;
          goto done;
        }
      }
    }
  done:
    if (parts.empty()) {
      // An empty template is one empty string, placed right after the closing delimiter.
      parts.emplace_back(TemplatePart::Kind::kLiteral, RangeAt(end_range.filename, end_range.end));
    }
    parts.emplace_back(TemplatePart::Kind::kEnd, end_range);
  }

  // `${~` and `%{~` strip trailing white space from the literal just before them.
  static void TrimPreviousLiteral(const Token& opener, std::vector<TemplatePart>& parts) {
    if (opener.bytes.size() != 3 || opener.bytes[2] != '~' || parts.empty()) return;
    TemplatePart& prev = parts.back();
    if (prev.kind == TemplatePart::Kind::kLiteral) {
      prev.value.resize(TrimUnicodeSpaceRight(prev.value).size());
    }
  }

  // Reads to the end of a `${ ... }` (or skips past it); true when it ended with `~}`.
  bool FinishSequence(const Range& start_range, bool interpolation, std::string_view keyword) {
    const Token close = Peek();
    if (close.type != TT::kTemplateSeqEnd) {
      if (!recovery_) {
        if (interpolation) {
          Error("Extra characters after interpolation expression",
                "Expected a closing brace to end the interpolation expression, but found extra "
                "characters.\n\nThis can happen when you include interpolation syntax for "
                "another language, such as shell scripting, but forget to escape the "
                "interpolation start token. If this is an embedded sequence for another "
                "language, escape it by starting with \"$${\" instead of just \"${\".",
                close.range, RangeBetween(start_range, close.range));
        } else {
          Error(fmt::format("Extra characters in {} marker", keyword),
                "Expected a closing brace to end the sequence, but found extra characters.",
                close.range, RangeBetween(start_range, close.range));
        }
      }
      Recover(TT::kTemplateSeqEnd);
      return false;
    }
    Skip();
    return close.bytes.size() == 2 && close.bytes[0] == '~';
  }

  bool ParseInterpolation(const Token& opener, const Range& start_range,
                          std::vector<TemplatePart>& parts) {
    PushNewlines(false);
    ExprPtr expr = ParseExpression();
    const Range close_range = NextRange();
    const bool ltrim = FinishSequence(start_range, true, {});
    PopNewlines();
    parts.emplace_back(TemplatePart::Kind::kInterp, RangeBetween(opener.range, close_range),
                       std::move(expr));
    return ltrim;
  }

  // Reports a bad directive and skips it.
  bool DirectiveFailure(std::string summary, std::string detail, const Token& at,
                        std::optional<Range> context) {
    if (!recovery_) Error(std::move(summary), std::move(detail), at.range, context);
    Recover(TT::kTemplateSeqEnd);
    PopNewlines();
    return false;
  }

  bool ParseDirective(const Token& opener, const Range& start_range,
                      std::vector<TemplatePart>& parts) {
    using Kind = TemplatePart::Kind;
    PushNewlines(false);
    const Token kw = Peek();
    if (kw.type != TT::kIdent) {
      return DirectiveFailure("Invalid template directive",
                              "A template directive keyword (\"if\", \"for\", etc) is expected at "
                              "the beginning of a %{ sequence.",
                              kw, RangeBetween(opener.range, kw.range));
    }
    Skip();
    TemplatePart part(Kind::kEnd, Range{});
    if (kw.bytes == "if") {
      part.kind = Kind::kIf;
      part.expr = ParseExpression();
    } else if (kw.bytes == "else") {
      part.kind = Kind::kElse;
    } else if (kw.bytes == "endif") {
      part.kind = Kind::kEndIf;
    } else if (kw.bytes == "endfor") {
      part.kind = Kind::kEndFor;
    } else if (kw.bytes == "for") {
      part.kind = Kind::kFor;
      if (PeekType() != TT::kIdent) {
        return DirectiveFailure("Invalid 'for' directive",
                                "For directive requires variable name after 'for'.", Peek(),
                                std::nullopt);
      }
      part.val_var = Read().bytes;
      if (PeekType() == TT::kComma) {
        part.key_var = part.val_var;
        Skip();
        if (PeekType() != TT::kIdent) {
          return DirectiveFailure("Invalid 'for' directive",
                                  "For directive requires value variable name after comma.", Peek(),
                                  std::nullopt);
        }
        part.val_var = Read().bytes;
      }
      if (!IsKeyword(Peek(), "in")) {
        return DirectiveFailure("Invalid 'for' directive",
                                "For directive requires 'in' keyword after names.", Peek(),
                                std::nullopt);
      }
      Skip();
      part.expr = ParseExpression();
    } else {
      std::string suggestion(NameSuggestion(kw.bytes, {"if", "for", "else", "endif", "endfor"}));
      if (!suggestion.empty()) suggestion = fmt::format(" Did you mean {}?", QuoteText(suggestion));
      return DirectiveFailure("Invalid template control keyword",
                              fmt::format("{} is not a valid template control keyword.{}",
                                          QuoteText(kw.bytes), suggestion),
                              kw, RangeBetween(opener.range, kw.range));
    }
    part.range = RangeBetween(opener.range, NextRange());
    parts.push_back(std::move(part));
    const bool ltrim = FinishSequence(start_range, false, kw.bytes);
    PopNewlines();
    return ltrim;
  }

  // In a `<<-` heredoc, removes the smallest indentation of the non-blank lines.
  static void FlushHeredocParts(std::vector<TemplatePart>& parts) {
    constexpr int kNoLimit = std::numeric_limits<int>::max();
    int min_spaces = kNoLimit;
    bool line_start = true;
    std::vector<TemplatePart*> adjust;
    for (TemplatePart& part : parts) {
      if (line_start) {
        line_start = false;
        int spaces = 0;
        if (part.kind == TemplatePart::Kind::kLiteral) {
          const std::string_view trimmed = TrimUnicodeSpaceLeft(part.value);
          const bool blank = trimmed.empty() && part.value.ends_with('\n');
          if (blank) {
            spaces = kNoLimit;
          } else {
            spaces = CountGraphemes(
                std::string_view(part.value).substr(0, part.value.size() - trimmed.size()));
            adjust.push_back(&part);
          }
        } else if (part.kind == TemplatePart::Kind::kEnd) {
          break;
        }
        min_spaces = std::min(min_spaces, spaces);
      }
      if (part.kind == TemplatePart::Kind::kLiteral && part.value.ends_with('\n')) {
        line_start = true;
      }
    }
    for (TemplatePart* part : adjust) {
      const std::size_t cut = GraphemePrefixLength(part->value, min_spaces);
      part->value.erase(0, cut);
      part->range.start.column += min_spaces;
      part->range.start.byte += static_cast<int>(cut);
    }
  }

  // ---- Template structure --------------------------------------------------------------------

  class TemplateBuilder {
   public:
    TemplateBuilder(Parser& parser, std::vector<TemplatePart>& parts)
        : parser_(parser), parts_(parts) {}

    std::vector<ExprPtr> Root() {
      Scratch<ExprPtr> exprs(parser_.expr_pool_);
      while (Peek().kind != TemplatePart::Kind::kEnd) exprs->push_back(Expr());
      return exprs.TakeExact();
    }

   private:
    using Kind = TemplatePart::Kind;

    TemplatePart& Peek() { return parts_[pos_]; }
    TemplatePart& Read() {
      TemplatePart& p = parts_[pos_];
      if (p.kind != Kind::kEnd) ++pos_;
      return p;
    }

    ExprPtr Expr() {
      TemplatePart& next = Peek();
      switch (next.kind) {
        case Kind::kLiteral:
          Read();
          return parser_.nodes_.String(std::move(next.value), next.range);
        case Kind::kInterp:
          Read();
          return std::move(next.expr);  // each part is read once
        case Kind::kIf:
        case Kind::kFor: {
          if (!parser_.Enter(next.range)) {
            SkipToEnd();
            return parser_.nodes_.Placeholder(next.range);
          }
          ExprPtr e = next.kind == Kind::kIf ? If() : For();
          parser_.Leave();
          return e;
        }
        case Kind::kEnd:
          // Unreachable from Root, which stops at the end.
          return parser_.nodes_.Placeholder(next.range);
        default:
          Read();
          parser_.Error(fmt::format("Unexpected {} directive", next.DirectiveName()),
                        "The control directives within this template are unbalanced.", next.range);
          return parser_.nodes_.Placeholder(next.range);
      }
    }

    void SkipToEnd() {
      while (Peek().kind != Kind::kEnd) Read();
    }

    ExprPtr If() {
      const TemplatePart& open = Read();
      std::vector<ExprPtr> if_exprs;
      std::vector<ExprPtr> else_exprs;
      std::vector<ExprPtr>* current = &if_exprs;
      Range endif_range;
      for (;;) {
        const TemplatePart& next = Peek();
        if (next.kind == Kind::kEnd) {
          parser_.Error("Unexpected end of template",
                        fmt::format("The if directive at {} is missing its corresponding endif "
                                    "directive.",
                                    open.range.String()),
                        next.range);
          return parser_.nodes_.Placeholder(next.range);
        }
        if (next.kind == Kind::kElse || next.kind == Kind::kEndIf || next.kind == Kind::kEndFor) {
          Read();
          if (next.kind == Kind::kElse && current == &if_exprs) {
            current = &else_exprs;
            continue;
          }
          if (next.kind == Kind::kEndIf) {
            endif_range = next.range;
            break;
          }
          if (next.kind == Kind::kElse) {
            parser_.Error("Unexpected else directive",
                          fmt::format("Already in the else clause for the if started at {}.",
                                      open.range.String()),
                          next.range);
          } else {
            parser_.Error(fmt::format("Unexpected {} directive", next.DirectiveName()),
                          fmt::format("Expecting an endif directive for the if started at {}.",
                                      open.range.String()),
                          next.range);
          }
          return parser_.nodes_.Placeholder(next.range);
        }
        current->push_back(Expr());
      }
      if (if_exprs.empty()) {
        if_exprs.push_back(
            parser_.nodes_.String(std::string(), RangeAt(open.range.filename, open.range.end)));
      }
      if (else_exprs.empty()) {
        else_exprs.push_back(
            parser_.nodes_.String(std::string(), RangeAt(endif_range.filename, endif_range.start)));
      }
      ExprPtr true_result = Branch(std::move(if_exprs));
      ExprPtr false_result = Branch(std::move(else_exprs));
      return parser_.nodes_.Make<ConditionalExpr>(open.expr, std::move(true_result),
                                                  std::move(false_result),
                                                  RangeBetween(open.range, endif_range));
    }

    ExprPtr For() {
      const TemplatePart& open = Read();
      std::vector<ExprPtr> content;
      Range endfor_range;
      for (;;) {
        const TemplatePart& next = Peek();
        if (next.kind == Kind::kEnd) {
          parser_.Error("Unexpected end of template",
                        fmt::format("The for directive at {} is missing its corresponding endfor "
                                    "directive.",
                                    open.range.String()),
                        next.range);
          return parser_.nodes_.Placeholder(next.range);
        }
        if (next.kind == Kind::kElse || next.kind == Kind::kEndIf || next.kind == Kind::kEndFor) {
          Read();
          if (next.kind == Kind::kEndFor) {
            endfor_range = next.range;
            break;
          }
          if (next.kind == Kind::kElse) {
            parser_.Error("Unexpected else directive",
                          "An else clause is not expected for a for directive.", next.range);
          } else {
            parser_.Error(fmt::format("Unexpected {} directive", next.DirectiveName()),
                          fmt::format("Expecting an endfor directive corresponding to the for "
                                      "directive at {}.",
                                      open.range.String()),
                          next.range);
          }
          return parser_.nodes_.Placeholder(next.range);
        }
        content.push_back(Expr());
      }
      if (content.empty()) {
        content.push_back(
            parser_.nodes_.String(std::string(), RangeAt(open.range.filename, open.range.end)));
      }
      auto f = parser_.nodes_.Make<ForExpr>(RangeBetween(open.range, endfor_range));
      f->key_var = std::string(open.key_var);
      f->val_var = std::string(open.val_var);
      f->coll_expr = open.expr;
      f->val_expr = Branch(std::move(content));
      f->open_range = open.range;
      f->close_range = endfor_range;
      return parser_.nodes_.Make<TemplateJoinExpr>(std::move(f));
    }

    ExprPtr Branch(std::vector<ExprPtr> exprs) {
      const Range range = RangeBetween(exprs.front()->range(), exprs.back()->range());
      return parser_.nodes_.Make<TemplateExpr>(std::move(exprs), range);
    }

    Parser& parser_;
    std::vector<TemplatePart>& parts_;
    std::size_t pos_ = 0;
  };

  std::vector<ExprPtr> BuildTemplate(std::vector<TemplatePart>& parts) {
    return TemplateBuilder(*this, parts).Root();
  }

  bool recovery() const { return recovery_; }

 private:
  TokenStream& stream_;
  NodeMaker& nodes_;
  mutable TokenWindow window_;  // tokens first_, first_ + 1, ... of the stream
  std::size_t first_ = 0;
  std::size_t cur_ = 0;          // the stream index of the token Peek returns (see Settle)
  TT cur_type_ = TT::kEOF;       // its type as Peek returns it
  std::size_t cur_advance_ = 0;  // next_ once it is read
  Diagnostics& diags_;
  std::vector<char> newlines_;    // whether newlines are tokens, innermost last
  bool include_newlines_ = true;  // newlines_.back()
  std::size_t next_ = 0;
  bool recovery_ = false;
  int depth_ = 0;
  int chain_ = 0;
  Token root_token_;  // the name a term returned no node for
  VectorPool<TraversalStep> step_pool_;
  VectorPool<ExprPtr> expr_pool_;
  VectorPool<ObjectConsItem> item_pool_;
  VectorPool<TemplatePart> part_pool_;
  VectorPool<Attribute> attribute_pool_;
  VectorPool<Block> block_pool_;
};

// The invalid-token errors of the whole input, also of any part the parser did not reach.
Diagnostics LexRestAndTakeDiagnostics(TokenStream& stream) {
  std::vector<Token> rest;
  while (stream.Pull(rest)) rest.clear();
  return stream.TakeDiagnostics();
}

std::shared_ptr<const std::string> Share(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

}  // namespace

ParseResult ParseConfig(std::string bytes, std::string_view filename, Pos start) {
  auto file = std::make_shared<File>();
  file->filename = FileName(filename);
  file->bytes = Share(std::move(bytes));
  TokenStream stream(*file->bytes, file->filename, start);
  NodeMaker nodes(file->bytes->size());
  Diagnostics parse_diags;
  Parser parser(stream, nodes, parse_diags);
  file->body = parser.ParseBody(TT::kEOF);
  ParseResult result;
  // Errors about invalid tokens come first, as if the whole file had been lexed beforehand.
  result.diagnostics = LexRestAndTakeDiagnostics(stream);
  result.diagnostics.Append(parse_diags);
  result.file = std::move(file);
  return result;
}

ExprParseResult ParseExpression(std::string bytes, std::string_view filename, Pos start) {
  ExprParseResult result;
  result.bytes = Share(std::move(bytes));
  TokenStream stream(*result.bytes, FileName(filename), start);
  NodeMaker nodes(result.bytes->size());
  Diagnostics parse_diags;
  Parser parser(stream, nodes, parse_diags);
  // A lone expression ignores newlines, as if it were in parentheses.
  parser.PushNewlines(false);
  result.expr = parser.ParseExpression();
  const Token next = parser.Peek();
  if (next.type != TT::kEOF && !parser.recovery()) {
    parse_diags.AddError("Extra characters after expression",
                         "An expression was successfully parsed, but extra characters were found "
                         "after it.",
                         next.range);
  }
  parser.PopNewlines();
  result.diagnostics = LexRestAndTakeDiagnostics(stream);
  result.diagnostics.Append(parse_diags);
  return result;
}

}  // namespace kelvane::hcl
