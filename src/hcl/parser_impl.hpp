#pragma once

// The recursive-descent parser of the HCL native syntax, shared by the files that implement it
// by concern: parser.cpp (token access, error recovery, the entry points), parse_body.cpp
// (bodies, attributes and blocks), parse_expression.cpp (operators, terms, collections and for
// expressions), parse_traversal.cpp (attribute, index and splat steps) and parse_template.cpp
// (quoted strings, heredocs and template directives). Private to the HCL layer.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hcl/arena.hpp"
#include "hcl/ast.hpp"
#include "hcl/diagnostics.hpp"
#include "hcl/string_literal.hpp"
#include "hcl/token_stream.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl::detail {

using TT = TokenType;

// Deeper nesting than this (expressions within expressions, blocks, template directives) is
// refused with an error instead of exhausting the stack. A bracket costs two levels (the
// expression and its term), so this admits 1024 nested brackets; parsing them and the later
// walks of the tree (references, evaluation, formatting) take about 2 KB of stack per bracket
// (1.5 KB per nested block), some 3 MB in all: the threads that parse and walk trees run on
// stacks of base::kStackBytes (base/thread.hpp), which hold that more than twice over.
constexpr int kMaxNesting = 2048;
// Longer chains of operations that build a left-leaning tree (a + b + c + ...) are refused for
// the same reason: code that walks the tree recurses along them.
constexpr int kMaxChain = 1024;

inline bool IsKeyword(const Token& tok, std::string_view word) {
  return tok.type == TT::kIdent && tok.bytes == word;
}

inline TT OppositeBracket(TT type) {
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

// The parser's window on the token stream: storage the lexer writes its batches of
// CompactTokens into directly. Tokens are plain data, so the storage is raw memory (no token is
// constructed or destroyed here, and moving them is a memory copy).
class TokenWindow {
 public:
  // For a source of `source_size` bytes (which sizes the first storage).
  explicit TokenWindow(std::size_t source_size) : first_capacity_(FirstCapacity(source_size)) {}
  ~TokenWindow() { ::operator delete(data_); }
  TokenWindow(const TokenWindow&) = delete;
  TokenWindow& operator=(const TokenWindow&) = delete;

  const CompactToken& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  // True when the next Fill grows the storage.
  bool Full() const { return capacity_ - size_ < TokenStream::kMaxBatch; }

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
    std::memmove(static_cast<void*>(data_), data_ + n, (size_ - n) * sizeof(CompactToken));
    size_ -= n;
  }

 private:
  // Room for a batch and about as many tokens as the source has (tokens average several
  // bytes), but no more than the parser needs at once: before the window grows, the parser
  // drops the tokens it has read (DropConsumedTokens), so the first size is normally the only
  // one.
  static std::size_t FirstCapacity(std::size_t source_size) {
    return TokenStream::kMaxBatch +
           std::min<std::size_t>(source_size / 4, 4 * TokenStream::kMaxBatch);
  }

  void Grow() {
    const std::size_t capacity = capacity_ == 0 ? first_capacity_ : 2 * capacity_;
    auto* data = static_cast<CompactToken*>(::operator new(capacity * sizeof(CompactToken)));
    if (size_ > 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(CompactToken));
    ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
  }

  static_assert(std::is_trivially_copyable_v<CompactToken> &&
                std::is_trivially_destructible_v<CompactToken>);
  std::size_t first_capacity_;
  bool ended_ = false;
  CompactToken* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Makes the nodes of one parse in the arena of the file being parsed.
class NodeMaker {
 public:
  // Nodes whose SourceRanges name `source`.
  NodeMaker(Arena& arena, SourceRef source)
      : arena_(arena), source_(source), bytes_(source.Bytes()) {}
  NodeMaker(const NodeMaker&) = delete;
  NodeMaker& operator=(const NodeMaker&) = delete;

  // A T made in the arena; Range arguments (of tokens) are passed on as SourceRanges.
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    return arena_.New<T>(Compact(std::forward<Args>(args))...);
  }
  // A T that keeps `items` right behind itself (a node kind with a ListItem and a trailing
  // list): made as T(args..., items.size()) in one piece of the arena.
  template <typename T, typename... Args>
  T* MakeWithList(std::span<const typename T::ListItem> items, Args&&... args) {
    using Item = typename T::ListItem;
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<Item>);
    // The items start right at the node's end (whose size is a multiple of their alignment): a
    // node with items starts at their alignment.
    void* at = arena_.Allocate(sizeof(T) + items.size_bytes(),
                               items.empty() ? alignof(T) : std::max(alignof(T), alignof(Item)));
    T* node =
        new (at) T(Compact(std::forward<Args>(args))..., static_cast<std::uint32_t>(items.size()));
    if (!items.empty()) std::memcpy(static_cast<void*>(node + 1), items.data(), items.size_bytes());
    return node;
  }
  template <typename T, typename... Args>
  T* MakeWithList(const std::vector<typename T::ListItem>& items, Args&&... args) {
    return MakeWithList<T>(std::span<const typename T::ListItem>(items),
                           std::forward<Args>(args)...);
  }
  // A traversal node (ScopeTraversalExpr, RelativeTraversalExpr) with `steps` right behind it,
  // in their tree form.
  template <typename T, typename... Args>
  T* MakeTraversal(const std::vector<TraversalStep>& steps, Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T> && sizeof(T) % alignof(void*) == 0);
    const std::size_t packed = Traversal::PackedSize(steps, bytes_);
    // The pointers that some steps keep follow the steps, which follow the node: a node whose
    // steps keep any starts at a pointer's alignment.
    const bool keeps_pointers = packed > steps.size() * sizeof(PackedStep);
    void* at =
        arena_.Allocate(sizeof(T) + packed,
                        keeps_pointers ? std::max(alignof(T), alignof(const void*)) : alignof(T));
    T* node =
        new (at) T(Compact(std::forward<Args>(args))..., static_cast<std::uint32_t>(steps.size()));
    Traversal::PackInto(steps, bytes_, node + 1);
    return node;
  }
  // Block labels of `texts` at `ranges`, in their tree form.
  const PackedLabel* Labels(const std::vector<std::string_view>& texts,
                            const std::vector<SourceRange>& ranges) {
    if (texts.empty()) return nullptr;
    const std::size_t size = BlockLabels::PackedSize(texts, ranges, bytes_);
    void* at = arena_.Allocate(size, alignof(std::string_view));
    BlockLabels::PackInto(texts, ranges, bytes_, at);
    return static_cast<const PackedLabel*>(at);
  }
  // The bytes of a token's range, as the nodes keep them.
  SourceRange Span(const Range& r) const { return SourceSpan(source_, r); }
  // A copy of `items` in the arena.
  template <typename T>
  std::span<const T> List(const std::vector<T>& items) {
    return arena_.Copy(std::span<const T>(items));
  }
  template <typename T>
  std::span<const T> One(const T& item) {
    return arena_.Copy(std::span<const T>(&item, 1));
  }
  // A copy of `text` in the arena.
  std::string_view Text(std::string_view text) { return arena_.Copy(text); }

  // Literals keep their value in the arena (a string its text), but bools, null and unknown share
  // one value each; index keys are Values in the arena. Either is only destroyed with the arena
  // when it holds memory.
  ExprPtr Literal(Value&& v, const SourceRange& r) {
    if (v.IsString()) return arena_.New<LiteralValueExpr>(Text(v.AsString()), r);
    return arena_.New<LiteralValueExpr>(Shared(std::move(v)), r);
  }
  const Value* Key(Value&& v) {
    auto* key = arena_.NewUndestroyed<Value>(std::move(v));
    if (key->HoldsAllocation()) arena_.DestroyWith(key);
    return key;
  }
  ExprPtr Literal(Value&& v, const Range& r) { return Literal(std::move(v), Span(r)); }
  ExprPtr String(std::string&& s, const SourceRange& r) {
    NormalizeNfcInPlace(s);
    return arena_.New<LiteralValueExpr>(Text(s), r);
  }
  ExprPtr String(std::string&& s, const Range& r) { return String(std::move(s), Span(r)); }
  // String for ASCII text of the file's own bytes, which normalisation leaves as it is: the
  // literal is a view of them.
  ExprPtr AsciiString(std::string_view text, const Range& r) {
    return arena_.New<LiteralValueExpr>(text, Span(r));
  }
  // The stand-in for an expression that failed to parse.
  ExprPtr Placeholder(const SourceRange& r) { return Literal(Value::Unknown(), r); }
  ExprPtr Placeholder(const Range& r) { return Placeholder(Span(r)); }

  Arena& arena() { return arena_; }

 private:
  // `v` where it lives as long as the tree: one shared value for bools, null and unknown, else
  // a copy in the arena.
  const Value* Shared(Value&& v) {
    static const Value kTrue = Value::Bool(true);
    static const Value kFalse = Value::Bool(false);
    static const Value kNull = Value::Null();
    static const Value kUnknown = Value::Unknown();
    if (v.IsBool()) return v.AsBool() ? &kTrue : &kFalse;
    if (v.IsNull()) return &kNull;
    if (!v.IsKnown()) return &kUnknown;
    return Key(std::move(v));
  }

  template <typename A>
  decltype(auto) Compact(A&& a) const {
    if constexpr (std::is_same_v<std::remove_cvref_t<A>, Range>) {
      return Span(a);
    } else {
      return std::forward<A>(a);
    }
  }

  Arena& arena_;
  SourceRef source_;
  SourceBytes bytes_;  // the source's, for packing steps and labels
};

// One piece of a template before the directives are matched up.
struct TemplatePart {
  enum class Kind : unsigned char { kLiteral, kInterp, kIf, kElse, kEndIf, kFor, kEndFor, kEnd };

  TemplatePart(Kind k, const Range& r) : kind(k), range(r) {}
  TemplatePart(Kind k, const Range& r, std::string&& v) : kind(k), range(r), value(std::move(v)) {}
  TemplatePart(Kind k, const Range& r, ExprPtr e) : kind(k), range(r), expr(e) {}

  Kind kind;
  Range range;
  std::string value;         // kLiteral
  ExprPtr expr = nullptr;    // kInterp: the expression; kIf: the condition; kFor: the collection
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

// Vectors kept for reuse with their capacity, so that building a list while parsing allocates
// only its final copy in the arena (see Scratch and NodeMaker::List). Each vector stays where
// it is while the pool lives: a Scratch holds it by reference, and lending it and giving it
// back moves no vector (which would copy its pointers just after the list changed them).
template <typename T>
class VectorPool {
 public:
  // An empty vector, lent until Give.
  std::vector<T>& Take() {
    if (lent_ == vectors_.size()) vectors_.push_back(std::make_unique<std::vector<T>>());
    return *vectors_[lent_++];
  }
  void Give(std::vector<T>& v) {
    // Scratches end in the reverse order of their start, so `v` is normally the last one lent;
    // whichever it is, it takes the last lent place, and the others stay lent.
    std::size_t i = lent_ - 1;
    while (vectors_[i].get() != &v) --i;
    std::swap(vectors_[i], vectors_[lent_ - 1]);
    --lent_;
    if (v.capacity() * sizeof(T) > kMaxKeptBytes) {
      v = std::vector<T>();  // a vector that an unusually long list grew is not kept
    } else {
      v.clear();
    }
  }

 private:
  static constexpr std::size_t kMaxKeptBytes = 64 * 1024;
  std::vector<std::unique_ptr<std::vector<T>>> vectors_;  // the first lent_ are lent
  std::size_t lent_ = 0;
};

// A vector borrowed from a VectorPool for the life of this object.
template <typename T>
class Scratch {
 public:
  explicit Scratch(VectorPool<T>& pool) : pool_(pool), items_(pool.Take()) {}
  ~Scratch() { pool_.Give(items_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::vector<T>& operator*() { return items_; }
  std::vector<T>* operator->() { return &items_; }

 private:
  VectorPool<T>& pool_;
  std::vector<T>& items_;
};

// Finds redefined attributes: a short list is searched directly, a long one through a hash map
// built once it is needed.
class AttributeNames {
 public:
  // The index in `attrs` of an earlier attribute named `name`, if there is one.
  std::optional<std::size_t> Find(const std::vector<Attribute>& attrs, std::string_view name) {
    if (attrs.size() < kLinearLimit) {
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].NameIs(name)) return i;
      }
      return std::nullopt;
    }
    // Names are views into the source, which does not move.
    for (; indexed_ < attrs.size(); ++indexed_) map_.emplace(attrs[indexed_].name(), indexed_);
    if (auto it = map_.find(name); it != map_.end()) return it->second;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kLinearLimit = 24;
  std::unordered_map<std::string_view, std::size_t> map_;
  std::size_t indexed_ = 0;
};

// The working vectors of the parses on one thread, kept from one parse to the next so that a
// parse does not grow them anew (ScratchLease lends them out).
struct ParseScratch {
  VectorPool<TraversalStep> steps;
  VectorPool<ExprPtr> exprs;
  VectorPool<ObjectConsItem> items;
  VectorPool<TemplatePart> parts;
  VectorPool<Attribute> attributes;
  VectorPool<Block> blocks;
  VectorPool<std::string_view> labels;
  VectorPool<SourceRange> ranges;
  bool lent = false;
};

// The calling thread's ParseScratch for the life of this object; a fresh one for a parse that
// starts while another on the same thread holds it.
class ScratchLease {
 public:
  ScratchLease() : scratch_(Shared().lent ? own_ : Shared()) {
    if (&scratch_ == &Shared()) scratch_.lent = true;
  }
  ~ScratchLease() {
    if (&scratch_ == &Shared()) scratch_.lent = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  ParseScratch& operator*() { return scratch_; }

 private:
  static ParseScratch& Shared() {
    thread_local ParseScratch scratch;
    return scratch;
  }
  ParseScratch own_;
  ParseScratch& scratch_;
};

class Parser {
 public:
  Parser(TokenStream& stream, NodeMaker& nodes, Diagnostics& diags, ParseScratch& scratch)
      : stream_(stream),
        nodes_(nodes),
        window_(stream.source_size()),
        diags_(diags),
        step_pool_(scratch.steps),
        expr_pool_(scratch.exprs),
        item_pool_(scratch.items),
        part_pool_(scratch.parts),
        attribute_pool_(scratch.attributes),
        block_pool_(scratch.blocks),
        label_pool_(scratch.labels),
        range_pool_(scratch.ranges) {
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
    const CompactToken& tok = window_[cur_ - first_];
    if (tok.type != TT::kComment) return stream_.Expand(tok);
    // A comment is only next as its newline.
    return Token{std::string_view(stream_.source().data() + tok.end - 1, 1),
                 stream_.BytesRange(tok), TT::kNewline};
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
    Settle();
  }
  // Peek().range, without making the whole token (a comment standing in for a newline keeps
  // its own range).
  Range NextRange() const { return stream_.BytesRange(window_[cur_ - first_]); }
  // True when `tok`, the token read last, is a literal piece that the lexer found to be its own
  // value (CompactToken::verbatim).
  bool ReadVerbatim(const Token& tok) const {
    if (next_ == 0) return false;
    const CompactToken& last = LastRead();
    return last.verbatim && stream_.source().data() + last.start == tok.bytes.data();
  }
  // The token read last, as the window holds it (DropConsumedTokens keeps it). Copying it costs
  // less than copying the Token that Read made of it.
  const CompactToken& LastRead() const { return window_[next_ - 1 - first_]; }
  // The Token that a CompactToken of the stream stands for.
  Token Expand(const CompactToken& tok) const { return stream_.Expand(tok); }
  // The value of `tok`, a literal piece (DecodeStringLiteral); taken as it is, without decoding,
  // when it is the token read last and verbatim.
  std::string LiteralValue(const Token& tok) {
    if (ReadVerbatim(tok)) return std::string(tok.bytes);
    CheckLiteralEncoding(tok);
    return DecodeStringLiteral(tok, diags_);
  }
  // Reports the first sequence in the literal piece `tok` that has the shape of a UTF-8
  // character but encodes none (TokenStream::MalformedIn): no value holds such bytes.
  void CheckLiteralEncoding(const Token& tok) {
    if (const std::optional<Range> bad = stream_.MalformedIn(tok)) [[unlikely]] {
      Error("Invalid character encoding",
            "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
            "your editor.",
            *bad);
    }
  }
  // A token's range as the nodes keep it.
  SourceRange Span(const Range& r) const { return nodes_.Span(r); }
  // The range of the token read last (DropConsumedTokens keeps it in the window).
  Range PrevRange() const {
    return next_ == 0 ? NextRange() : stream_.BytesRange(window_[next_ - 1 - first_]);
  }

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

  [[gnu::noinline]] void SettleSlowly();

  // The token at index i of the whole stream, lexing up to it; nullptr after the kEOF token.
  // Tokens before the previous one are dropped when the window fills up, so only a small
  // window is held. Lexing moves the tokens of the window: references to them do not last.
  const CompactToken* TokenAt(std::size_t i) const {
    while (i >= first_ + window_.size()) {
      if (window_.Full()) DropConsumedTokens();
      if (!window_.Fill(stream_)) return nullptr;
    }
    return &window_[i - first_];
  }

  void DropConsumedTokens() const {
    constexpr std::size_t kKeep = 1;  // PrevRange needs the token just read
    if (next_ <= first_ + kKeep) return;
    const std::size_t drop = next_ - kKeep - first_;
    window_.DropFront(drop);
    first_ += drop;
  }

  // ---- Error recovery ------------------------------------------------------------------------

  // Skips to the token after the `end` that matches the current nesting and returns it.
  Token Recover(TT end);

  // Skips to the end of the current body item: the next newline outside any brackets.
  void RecoverAfterBodyItem();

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
  bool Link(const SourceRange& where) {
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
  [[gnu::noinline]] bool TooDeep(std::string_view detail, int limit, const Range& where);
  [[gnu::noinline]] bool TooDeep(std::string_view detail, int limit, const SourceRange& where) {
    return TooDeep(detail, limit, where.Resolve());
  }

  // ---- Bodies --------------------------------------------------------------------------------

  Body* ParseBody(TT end);

  // The attributes and blocks of a body being parsed.
  struct BodyItems {
    explicit BodyItems(Parser& p) : attributes(p.attribute_pool_), blocks(p.block_pool_) {}
    Scratch<Attribute> attributes;
    Scratch<Block> blocks;
    AttributeNames names;
  };
  void ParseBodyItem(BodyItems& items);
  // Adds `attr`, named `name`, unless an earlier attribute has the name.
  void AddAttribute(BodyItems& items, Attribute&& attr, std::string_view name);
  Attribute FinishBodyAttribute(const Token& ident, bool single_line);
  std::optional<Block> FinishBodyBlock(const Token& ident);
  Body* PlaceholderBody(SourceRange src, SourceRange end);
  void BadBlockHeader(const Token& ident, const Token& tok);

  // After a one-line block's attribute: expects the closing brace.
  void CheckSingleLineBlockEnd(const Token& ident, const Token& open_brace);
  // A block whose `{` at `open_brace` the end of the file leaves open.
  void ReportUnclosedBlock(const Range& open_brace, std::optional<Range> context);

  // `{ name = expr }` on one line.
  Body* ParseSingleAttrBody();

  // A quoted block label: its decoded text (not normalised) and its range with the quotes.
  std::pair<std::string_view, SourceRange> ParseQuotedStringLiteral();

  // ---- Expressions ---------------------------------------------------------------------------

  ExprPtr ParseExpression();
  ExprPtr ParseTernaryConditional();

  // Operands joined by binary operators of level `min_level` or tighter; operators of one level
  // associate to the left. After an operand with an error (in recovery) it returns what it has.
  ExprPtr ParseBinaryOps(int min_level);
  ExprPtr ParseExpressionWithTraversals();

  // Builds the traversal steps that follow an expression, folding consecutive steps into one
  // ScopeTraversalExpr or RelativeTraversalExpr.
  class TraversalChain {
   public:
    TraversalChain(Parser& parser, ExprPtr from)
        : parser_(parser), start_(from->span()), source_(from), steps_(parser.step_pool_) {}
    // A scope traversal rooted at the name `root`.
    TraversalChain(Parser& parser, std::string_view root, const Range& range)
        : parser_(parser),
          start_(parser.Span(range)),
          steps_(parser.step_pool_),
          scope_(true),
          range_(start_) {
      steps_->push_back(TraversalStep::Root(root, start_));
    }
    TraversalChain(const TraversalChain&) = delete;

    void Add(TraversalStep step) {
      Extend(step.range());
      steps_->push_back(step);
    }
    // Add(TraversalStep::Attr(name, range)).
    void AddAttr(std::string_view name, const SourceRange& range) {
      Extend(range);
      steps_->push_back(TraversalStep::Attr(name, range));
    }

    // The expression so far, with the pending steps made into a node; the chain gives it up
    // (to Replace, or at its end).
    ExprPtr Take() {
      if (scope_) {
        source_ = parser_.nodes_.MakeTraversal<ScopeTraversalExpr>(*steps_, range_);
      } else if (!steps_->empty()) {
        source_ = parser_.nodes_.MakeTraversal<RelativeTraversalExpr>(*steps_, source_, range_);
      }
      scope_ = false;
      steps_->clear();
      return source_;
    }

    // Goes on from `expr`, made of what Take gave up.
    void Replace(ExprPtr expr) {
      source_ = expr;
      parser_.Link(source_->span());
    }

    const SourceRange& start() const { return start_; }

   private:
    void Extend(const SourceRange& step_range) {
      range_ = RangeBetween(steps_->empty() && !scope_ ? source_->span() : range_, step_range);
    }

    Parser& parser_;
    ChainScope links_{parser_};
    SourceRange start_;
    ExprPtr source_ = nullptr;
    Scratch<TraversalStep> steps_;
    bool scope_ = false;
    SourceRange range_;
  };

  // An index step whose key is `key`, made in the arena.
  TraversalStep IndexStep(Value key, SourceRange range) {
    return TraversalStep::Index(nodes_.Key(std::move(key)), range);
  }
  // An index step whose key is the literal `lit`: its own Value where it keeps one.
  TraversalStep IndexStep(const LiteralValueExpr& lit, SourceRange range) {
    if (const Value* kept = lit.kept_value()) return TraversalStep::Index(kept, range);
    return IndexStep(lit.value(), range);
  }

  void ReportLegacyChain(const Token& num, const Range& subject);
  ExprPtr ParseExpressionTraversals(TraversalChain&& chain);

  // After `.`: an attribute, a legacy index or an attribute-only splat. False when the chain
  // could not continue.
  bool ParseDotStep(TraversalChain& chain);

  // `.*` followed by `.name` and legacy `.0` steps.
  bool ParseAttrSplat(TraversalChain& chain, const Range& dot_range);

  // `[*]...`, `[literal]` or `[expression]`.
  void ParseBracketStep(TraversalChain& chain);
  Value NumberValue(const Token& tok);
  Value MalformedNumberValue(const Token& tok);
  ExprPtr ParseExpressionTerm();
  ExprPtr ParseTermInner(const Token& start);
  ExprPtr ParseUnary();
  ExprPtr ParseParentheses();
  ExprPtr FinishFunctionCall(const Token& name);
  ExprPtr ParseTupleCons();
  ExprPtr ParseObjectCons();
  void ReportUnterminatedObject(const Token& open);
  void ReportMissingObjectValue(const Token& open, const Token& next);

  // Reports a malformed for expression and skips past its closing bracket.
  ExprPtr ForFailure(const Token& open, TT close_type, std::string_view detail);
  ExprPtr FinishForExpr(const Token& open);
  ExprPtr ParseForExprInner(const Token& open);

  // ---- Templates -----------------------------------------------------------------------------

  ExprPtr ParseTemplate();

  // The commonest template, a quoted string of one literal piece (or none), built directly: the
  // same tree as the general path gives it. nullptr, having read nothing more, for any other.
  ExprPtr ParseSimpleQuotedString(const Token& open);
  void ParseTemplateParts(TT end, std::vector<TemplatePart>& parts);

  // `${~` and `%{~` strip trailing white space from the literal just before them.
  static void TrimPreviousLiteral(const Token& opener, std::vector<TemplatePart>& parts);

  // Reads to the end of an interpolation (`keyword` empty) or of a directive in a template that
  // `end` closes, or skips past it; true when it ended with `~}`.
  bool FinishSequence(const Range& start_range, TT end, std::string_view keyword);
  // An interpolation that `close` follows instead of its `}`.
  void ReportUnclosedInterpolation(const Token& close, const Range& start_range, TT end);

  bool ParseInterpolation(const Token& opener, const Range& start_range, TT end,
                          std::vector<TemplatePart>& parts);

  // Reports a bad directive and skips it.
  bool DirectiveFailure(std::string summary, std::string detail, const Token& at,
                        std::optional<Range> context);

  bool ParseDirective(const Token& opener, const Range& start_range, TT end,
                      std::vector<TemplatePart>& parts);

  // In a `<<-` heredoc, removes the smallest indentation of the non-blank lines.
  static void FlushHeredocParts(std::vector<TemplatePart>& parts);

  // ---- Template structure --------------------------------------------------------------------

  class TemplateBuilder;
  // The parts of a template, as the nodes of its expression, appended to `exprs`.
  void BuildTemplate(std::vector<TemplatePart>& parts, std::vector<ExprPtr>& exprs);

  bool recovery() const { return recovery_; }
  // Errors about what this parser cannot hold though the syntax allows it (numbers beyond the
  // range of a Number), which come after the syntax errors.
  Diagnostics TakeLimitDiagnostics() { return std::move(limit_diags_); }

 private:
  TokenStream& stream_;
  NodeMaker& nodes_;
  mutable TokenWindow window_;  // tokens first_, first_ + 1, ... of the stream
  mutable std::size_t first_ = 0;
  std::size_t cur_ = 0;          // the stream index of the token Peek returns (see Settle)
  TT cur_type_ = TT::kEOF;       // its type as Peek returns it
  std::size_t cur_advance_ = 0;  // next_ once it is read
  Diagnostics& diags_;
  Diagnostics limit_diags_;
  std::vector<char> newlines_;    // whether newlines are tokens, innermost last
  bool include_newlines_ = true;  // newlines_.back()
  std::size_t next_ = 0;
  bool recovery_ = false;
  int depth_ = 0;
  int chain_ = 0;
  CompactToken root_token_{};  // the name a term returned no node for (LastRead then)
  VectorPool<TraversalStep>& step_pool_;
  VectorPool<ExprPtr>& expr_pool_;
  VectorPool<ObjectConsItem>& item_pool_;
  VectorPool<TemplatePart>& part_pool_;
  VectorPool<Attribute>& attribute_pool_;
  VectorPool<Block>& block_pool_;
  VectorPool<std::string_view>& label_pool_;
  VectorPool<SourceRange>& range_pool_;
};

}  // namespace kelvane::hcl::detail
