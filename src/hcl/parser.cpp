#include "hcl/parser.hpp"

#include <fmt/core.h>

#include "hcl/parser_impl.hpp"

namespace kelvane::hcl {
namespace detail {

[[gnu::noinline]] void Parser::SettleSlowly() {
  for (std::size_t i = next_;; ++i) {
    const CompactToken* tok = TokenAt(i);
    if (tok == nullptr) {  // past the end: the kEOF token again, without moving
      SetCurrent(i - 1, window_[i - 1 - first_].type);
      cur_advance_ = next_;
      return;
    }
    if (StandsForItself(tok->type, include_newlines_)) return SetCurrent(i, tok->type);
    // Where newlines count, a `#` or `//` comment stands for the newline that ends it; other
    // comments, and newlines where they do not count, are passed over.
    if (tok->type == TT::kComment && include_newlines_ && tok->end > tok->start &&
        stream_.source()[tok->end - 1] == '\n') {
      return SetCurrent(i, TT::kNewline);
    }
  }
}

Token Parser::Recover(TT end) {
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

void Parser::RecoverAfterBodyItem() {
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

[[gnu::noinline]] bool Parser::TooDeep(std::string_view detail, int limit, const Range& where) {
  if (!recovery_) Error("Nesting too deep", fmt::format(fmt::runtime(detail), limit), where);
  recovery_ = true;
  while (Read().type != TT::kEOF) {
  }
  return false;
}

}  // namespace detail

namespace {

using detail::Parser;
using TT = TokenType;
using detail::NodeMaker;
using detail::ScratchLease;

// The invalid-token errors of the whole input, also of any part the parser did not reach.
Diagnostics LexRestAndTakeDiagnostics(TokenStream& stream) {
  CompactToken rest[TokenStream::kMaxBatch];
  while (stream.Lex(rest) > 0) {
  }
  return stream.TakeDiagnostics();
}

// The parser reads tokens whose ranges hold bytes alone (TokenPositions::kBytesOnly): the
// ranges of its diagnostics get their lines and columns from the file once it is parsed.
Diagnostics WithPositions(Diagnostics diags, const File& file) {
  diags.MapRanges([&file](const Range& r) { return SourceSpan(file.source.ref(), r).Resolve(); });
  return diags;
}

// A file that takes `bytes`, for its tree to be parsed into.
std::shared_ptr<File> NewFile(std::string bytes, std::string_view filename, Pos start) {
  auto file = std::make_shared<File>(bytes.size());
  file->filename = FileName(filename);
  file->bytes = std::make_shared<const std::string>(std::move(bytes));
  file->source.Register(file->filename, *file->bytes, start);
  return file;
}

}  // namespace

ParseResult ParseConfig(std::string bytes, std::string_view filename, Pos start) {
  std::shared_ptr<File> file = NewFile(std::move(bytes), filename, start);
  TokenStream stream(*file->bytes, file->filename, start, TokenPositions::kBytesOnly);
  NodeMaker nodes(file->arena, file->source.ref());
  Diagnostics parse_diags;
  ScratchLease scratch;
  Parser parser(stream, nodes, parse_diags, *scratch);
  file->body = parser.ParseBody(TT::kEOF);
  ParseResult result;
  // Errors about invalid tokens come first, as if the whole file had been lexed beforehand.
  result.diagnostics = LexRestAndTakeDiagnostics(stream);
  result.diagnostics.Append(parse_diags);
  result.diagnostics.Append(parser.TakeLimitDiagnostics());
  result.diagnostics = WithPositions(std::move(result.diagnostics), *file);
  result.file = std::move(file);
  return result;
}

ExprParseResult ParseExpression(std::string bytes, std::string_view filename, Pos start) {
  ExprParseResult result;
  std::shared_ptr<File> file = NewFile(std::move(bytes), filename, start);
  TokenStream stream(*file->bytes, file->filename, start, TokenPositions::kBytesOnly);
  NodeMaker nodes(file->arena, file->source.ref());
  Diagnostics parse_diags;
  ScratchLease scratch;
  Parser parser(stream, nodes, parse_diags, *scratch);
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
  result.diagnostics.Append(parser.TakeLimitDiagnostics());
  result.diagnostics = WithPositions(std::move(result.diagnostics), *file);
  result.file = std::move(file);
  return result;
}

}  // namespace kelvane::hcl
