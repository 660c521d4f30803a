// Parsing bodies: attributes, blocks and their labels.

#include <fmt/core.h>

#include "hcl/parser_impl.hpp"
#include "hcl/text.hpp"

namespace kelvane::hcl::detail {

// Reads items up to and including the token `end`: newlines are skipped, a name goes to
// ParseBodyItem, and any other token ends the body. A nested block comes back here through
// FinishBodyBlock, so nesting in the source becomes recursion. Each pass consumes at least one
// token, which keeps the loop finite. A Body is returned even after an error, with the items read
// before it.
Body* Parser::ParseBody(TT end) {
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
    // During recovery an earlier error already accounts for this token, so no second message is
    // added. End of file gets here only when `end` is something else, which means the block was
    // left open.
    if (!recovery_) {
      if (bad.type == TT::kOQuote) {
        Error("Invalid argument name", "Argument names must not be quoted.", bad.range);
      } else if (bad.type == TT::kEOF) {
        ReportUnclosedBlock(start_range, std::nullopt);
      } else {
        Error("Argument or block definition required",
              "An argument or block definition is required here.", bad.range);
      }
    }
    end_range = PrevRange();
    // At the end of the file nothing is left to skip. Otherwise one bad token ends the item list,
    // and items after it are not collected.
    if (bad.type != TT::kEOF) Recover(end);
    break;
  }
  body->SetItems(nodes_.List(*items.attributes), nodes_.List(*items.blocks));
  body->src_range = Span(RangeBetween(start_range, end_range));
  body->SetEnd(Span(RangeAt(end_range.filename, end_range.end)));
  body->IndexAttributes(nodes_.arena());
  return body;
}

void Parser::ParseBodyItem(BodyItems& items) {
  // The token after the name decides: `=` starts an attribute, while a quote, a brace or another
  // name starts a block header. It is only peeked at, so the method that takes over reads it.
  const Token ident = Read();
  const TT next = PeekType();
  if (next == TT::kEqual) {
    Attribute attr = FinishBodyAttribute(ident, false);
    AddAttribute(items, std::move(attr), ident.bytes);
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

void Parser::AddAttribute(BodyItems& items, Attribute&& attr, std::string_view name) {
  // The first definition wins: with `a = 1` followed by `a = 2`, the second is reported and
  // dropped. Its expression has been parsed by then, so mistakes inside it are reported too.
  if (std::optional<std::size_t> earlier = items.names.Find(*items.attributes, name)) {
    const Attribute& existing = (*items.attributes)[*earlier];
    Error("Attribute redefined",
          fmt::format("The argument {} was already set at {}. Each argument may be set only "
                      "once.",
                      QuoteText(name), existing.name_range().String()),
          attr.name_range().Resolve());
    return;
  }
  items.attributes->push_back(std::move(attr));
}

// Starts with the equals sign still unread. With `single_line` set, the token after the expression
// is left for CheckSingleLineBlockEnd to judge; otherwise a newline or the end of the file must
// follow. An attribute is returned even when its expression failed.
Attribute Parser::FinishBodyAttribute(const Token& ident, bool single_line) {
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
        // Taken before the newline is skipped, so the range of `a = 1` stops after the 1. The Skip
        // also runs at the end of the file, and ParseBody then counts on seeing the end-of-file
        // token again.
        end_range = PrevRange();
        Skip();  // the newline
      }
    }
  }
  return Attribute(expr, Span(ident.range), BytePos{equals.range.start.byte},
                   BytePos{end_range.end.byte});
}

// Parses what follows the type name: labels up to the opening brace, the body, then the line end.
// `resource "a" "b" {` gives the type `resource` and two labels. Each return path sets block.body,
// to a placeholder if there is no real body.
std::optional<Block> Parser::FinishBodyBlock(const Token& ident) {
  Block block;
  block.SetType(Span(ident.range));
  // Parallel lists: a range belongs to the label at the same index, so both must be pushed to
  // together.
  Scratch<std::string_view> labels(label_pool_);
  Scratch<SourceRange> label_ranges(range_pool_);
  auto set_labels = [&] { block.SetLabels(nodes_.Labels(*labels, *label_ranges), labels->size()); };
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
        labels->push_back(label);
        label_ranges->push_back(range);
        break;
      }
      case TT::kIdent:
        Skip();
        labels->push_back(tok.bytes);
        label_ranges->push_back(Span(tok.range));
        break;
      default:
        // The labels read so far are kept, and both brace ranges fall back to the type name, since
        // there is no brace to point at.
        BadBlockHeader(ident, tok);
        RecoverAfterBodyItem();
        set_labels();
        block.SetBraces(Span(ident.range), Span(ident.range));
        block.body = PlaceholderBody(Span(ident.range), Span(ident.range));
        return block;
    }
  }

  set_labels();
  // A refused Enter is not matched by a Leave.
  if (!Enter(open_brace.range)) {
    block.SetBraces(Span(open_brace.range), Span(PrevRange()));
    block.body =
        PlaceholderBody(Span(RangeBetween(open_brace.range, PrevRange())), Span(PrevRange()));
    return block;
  }
  Body* body = nullptr;
  // Errors from the body go into an empty list while earlier ones wait in `outer`. That lets
  // errors about the one-line form be placed ahead of the body's own, although they are found
  // later.
  Diagnostics outer = std::exchange(diags_, Diagnostics());
  const TT after_brace = PeekType();
  Diagnostics layout;  // errors about the one-line form, reported before the body's own
  // `{}` and a brace at the end of the file go to ParseBody as well, so an empty block needs no
  // attribute and a missing closing brace is reported there.
  if (after_brace == TT::kNewline || after_brace == TT::kEOF || after_brace == TT::kCBrace) {
    body = ParseBody(TT::kCBrace);
  } else {
    body = ParseSingleAttrBody();
    // diags_ now holds the body's errors. The first swap parks them in `layout` and leaves diags_
    // empty for the check; the second swaps them back, so `layout` ends up with the check's errors
    // alone.
    std::swap(layout, diags_);
    CheckSingleLineBlockEnd(ident, open_brace);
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
      Error("Missing newline after block definition", "A block definition must end with a newline.",
            eol.range, RangeBetween(ident.range, eol.range));
    }
    RecoverAfterBodyItem();
  }
  // Only the one-line form gives null, when it found no argument.
  if (!body) {
    body = PlaceholderBody(Span(RangeBetween(open_brace.range, close_range)), Span(close_range));
  }
  block.body = body;
  block.SetBraces(Span(open_brace.range), Span(close_range));
  return block;
}

// ParseBody passes no context; the one-line form passes the header up to the brace.
void Parser::ReportUnclosedBlock(const Range& open_brace, std::optional<Range> context) {
  Error("Unclosed configuration block",
        "There is no closing brace for this block before the end of the file. This may be "
        "caused by incorrect brace nesting elsewhere in this file.",
        open_brace, context);
}

Body* Parser::PlaceholderBody(SourceRange src, SourceRange end) {
  auto body = nodes_.Make<Body>();
  body->src_range = src;
  body->SetEnd(end);
  return body;
}

// A misplaced `=` or newline, as in `a "b" = 1`, is reported even during recovery, other tokens
// only outside it. A name followed directly by `=` does not get here, since ParseBodyItem treats
// it as an attribute.
void Parser::BadBlockHeader(const Token& ident, const Token& tok) {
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

// A closing brace is consumed and ends the check at once, so the Recover at the bottom runs only
// while the brace is still to be found. `a { b = 1, c = 2 }` ends in the comma case, and `c` is
// not parsed.
void Parser::CheckSingleLineBlockEnd(const Token& ident, const Token& open_brace) {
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
    case TT::kEOF:
      if (!recovery_)
        ReportUnclosedBlock(open_brace.range, RangeBetween(ident.range, open_brace.range));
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

// Parses the argument of `a { b = 1 }`, starting after the opening brace and stopping before the
// closing one. Null means there was no argument; FinishBodyBlock then puts a placeholder body in
// its place.
Body* Parser::ParseSingleAttrBody() {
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
    body->src_range = attr.src_range();
    body->SetEnd(RangeAt(body->src_range.filename, body->src_range.end));
    body->SetItems(nodes_.One(attr), {});
    body->IndexAttributes(nodes_.arena());
    return body;
  }
  // `next` was copied before this skip, so it still describes the token after the name. A quote,
  // brace or second name looks like a nested block and gets the more specific message.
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

std::pair<std::string_view, SourceRange> Parser::ParseQuotedStringLiteral() {
  // The usual label, one piece of plain text, is a view into the source taken at once. Inside
  // quotes every token stands for itself: the two after the opening quote are the stream's.
  if (const CompactToken* text = TokenAt(cur_ + 1); text != nullptr && text->verbatim) {
    const std::string_view label = Expand(*text).bytes;
    const Range open_range = NextRange();
    // Nothing has been consumed yet, so if this is not the closing quote, the general path below
    // still starts at the opening one. For `"web"` the range covers both quotes while the label
    // does not.
    if (const CompactToken* close = TokenAt(cur_ + 2);
        close != nullptr && close->type == TT::kCQuote) {
      const SourceRange range = Span(RangeBetween(open_range, Expand(*close).range));
      Skip();
      Skip();
      Skip();
      return {label, range};
    }
  }
  const Token open = Read();
  std::string out;
  // A label of one literal piece that needs no decoding is a view into the source. A first
  // piece without escapes or template signs is only copied into `out` once a second follows.
  std::string_view only_piece;
  bool only_piece_pending = false;
  int pieces = 0;
  const auto take_pending = [&] {
    if (only_piece_pending) out.append(only_piece);
    only_piece_pending = false;
  };
  Range end_range;
  for (;;) {
    const Token tok = Read();
    if (tok.type == TT::kCQuote) {
      end_range = tok.range;
      break;
    }
    if (tok.type == TT::kQuotedLit) {
      CheckLiteralEncoding(tok);
      if (pieces == 0 && (ReadVerbatim(tok) || LiteralIsVerbatim(tok))) {
        only_piece_pending = true;
      } else {
        // The pending first piece must enter `out` before this one, and before only_piece is
        // overwritten below, or its text would be lost.
        take_pending();
        out += DecodeStringLiteral(tok, diags_);
      }
      only_piece = tok.bytes;
      ++pieces;
      continue;
    }
    take_pending();
    if (tok.type == TT::kTemplateControl || tok.type == TT::kTemplateInterp) {
      const std::string_view which = tok.type == TT::kTemplateControl ? "%" : "$";
      Error("Invalid string literal",
            fmt::format("Template sequences are not allowed in this string. To include a "
                        "literal {}, double it (as \"{}{}\") to escape it.",
                        QuoteText(which), which, which),
            tok.range, RangeBetween(open.range, tok.range));
      // The label shows `${ ... }` or `%{ ... }` where the sequence was. Adding 2 to `pieces`
      // rules out both single-piece returns at the end, since the text no longer matches one
      // token.
      out += which;
      out += "{ ... }";
      pieces += 2;
      Recover(TT::kTemplateSeqEnd);
      continue;
    }
    if (tok.type == TT::kEOF) {
      Error("Unterminated string literal",
            "Unable to find the closing quote mark before the end of the file.", tok.range,
            RangeBetween(open.range, tok.range));
      end_range = tok.range;
      break;
    }
    Error("Invalid string literal", "This item is not valid in a string literal.", tok.range,
          RangeBetween(open.range, tok.range));
    Recover(TT::kCQuote);
    end_range = tok.range;
    break;
  }
  if (only_piece_pending && pieces == 1)
    return {only_piece, Span(RangeBetween(open.range, end_range))};
  take_pending();
  // A decoded piece may come out unchanged; then the view into the source serves. Otherwise the
  // text goes through nodes_.Text, because `out` is local and a view of it would dangle after the
  // return.
  const std::string_view label = pieces == 1 && out == only_piece ? only_piece : nodes_.Text(out);
  return {label, Span(RangeBetween(open.range, end_range))};
}

}  // namespace kelvane::hcl::detail
