// Parsing templates: quoted strings, heredocs, interpolations and directives.

#include <fmt/core.h>

#include "hcl/parser_impl.hpp"
#include "hcl/text.hpp"

namespace kelvane::hcl::detail {

// Turns the tokens of a quoted string or heredoc into an expression in two passes. The first
// flattens them into a list of parts (literals, interpolations, directives), applying `~` trim
// markers on the way, and ends the list with a kEnd part; a `<<-` heredoc then loses its common
// indentation. The second walks that list by recursive descent and nests if and for bodies into
// conditionals and joins. A plain quoted string skips both passes. Once recovery_ is set, the
// token-level errors here stay silent, so one mistake is not reported again at each later token.
ExprPtr Parser::ParseTemplate() {
  const Token open = Read();
  if (open.type == TT::kOQuote) {
    // A null result means that nothing after the opening quote was read, so the general path below
    // starts from the same token.
    if (ExprPtr simple = ParseSimpleQuotedString(open)) return simple;
  }
  const TT closer = OppositeBracket(open.type);
  // The third byte tells `<<-` from `<<`.
  const bool flush = open.type == TT::kOHeredoc && open.bytes.size() > 2 && open.bytes[2] == '-';
  Scratch<TemplatePart> parts(part_pool_);
  ParseTemplateParts(closer, *parts);
  // Has to come before BuildTemplate, which moves the literal text out of the parts.
  if (flush) FlushHeredocParts(*parts);
  // Two parts are one real part and the closing kEnd: `"${x}"` is wrapped, while `"a${x}"` has
  // three and becomes a TemplateExpr.
  const bool passthru = parts->size() == 2 && (*parts)[0].kind == TemplatePart::Kind::kInterp;
  Scratch<ExprPtr> exprs(expr_pool_);
  BuildTemplate(*parts, *exprs);
  const Range range = RangeBetween(open.range, PrevRange());
  if (passthru) return nodes_.Make<TemplateWrapExpr>(exprs->front(), range);
  return nodes_.MakeWithList<TemplateExpr>(*exprs, range);
}

// Handles `"abc"` and `""` by looking ahead before reading anything: either the whole string is
// consumed, closing quote included, or null is returned with the position unchanged.
ExprPtr Parser::ParseSimpleQuotedString(const Token& open) {
  std::optional<Token> piece;
  if (PeekType() == TT::kQuotedLit) {
    // Inside quotes every token stands for itself: the one after the next is the stream's.
    const CompactToken* after = TokenAt(cur_ + 1);
    // A literal followed by something other than the closing quote, as in `"a${b}"`, needs the
    // general path.
    if (after == nullptr || after->type != TT::kCQuote) return nullptr;
    piece = Read();
  } else if (PeekType() != TT::kCQuote) {
    return nullptr;
  }
  ExprPtr part = nullptr;
  if (piece) {
    // Text that reads verbatim is taken straight from the token's bytes; other text goes through
    // LiteralValue first.
    part = ReadVerbatim(*piece) ? nodes_.AsciiString(piece->bytes, piece->range)
                                : nodes_.String(LiteralValue(*piece), piece->range);
  }
  // Taken before Skip, while the closing quote is still the next token.
  const Range close_range = NextRange();
  Skip();
  if (!piece) {
    // An empty string, placed right after the closing quote.
    part = nodes_.String(std::string(), RangeAt(close_range.filename, close_range.end));
  }
  return nodes_.MakeWithList<TemplateExpr>(std::span<const ExprPtr>(&part, 1),
                                           RangeBetween(open.range, close_range));
}

// Reads up to and including the `end` token; the opener has been read by the caller. On return the
// list holds at least one part followed by a single kEnd. TemplateBuilder relies on that kEnd to
// stop, as it does no bounds checks of its own.
void Parser::ParseTemplateParts(TT end, std::vector<TemplatePart>& parts) {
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
    // Both flags describe the token just before this one, so they are cleared as they are read. A
    // `~}` therefore trims the literal directly after it and no later one, and a `${~` trims a
    // literal directly before it.
    const bool ltrim = std::exchange(ltrim_next, false);
    const bool can_trim_prev = std::exchange(next_can_trim_prev, false);
    switch (next.type) {
      case TT::kStringLit:
      case TT::kQuotedLit: {
        std::string value = LiteralValue(next);
        // In `"${a ~} b"` the literal " b" becomes "b".
        if (ltrim) value = std::string(TrimUnicodeSpaceLeft(value));
        parts.emplace_back(TemplatePart::Kind::kLiteral, next.range, std::move(value));
        next_can_trim_prev = true;
        break;
      }
      case TT::kTemplateInterp:
        if (can_trim_prev) TrimPreviousLiteral(next, parts);
        ltrim_next = ParseInterpolation(next, start_range, end, parts);
        break;
      case TT::kTemplateControl:
        if (can_trim_prev) TrimPreviousLiteral(next, parts);
        ltrim_next = ParseDirective(next, start_range, end, parts);
        break;
      default: {
        if (!recovery_) {
          Error("Unterminated template string", "No closing marker was found for the string.",
                next.range, RangeBetween(start_range, next.range));
        }
        // Recover stops at the closing marker or at the end of the file, so end_range is set on
        // this path too.
        end_range = Recover(end).range;
        // A break would leave just the switch and read on.
        goto done;
      }
    }
  }
done:
  // A failed directive adds no part, so a template holding nothing else also ends up here.
  if (parts.empty()) {
    // An empty template is one empty string, placed right after the closing delimiter.
    parts.emplace_back(TemplatePart::Kind::kLiteral, RangeAt(end_range.filename, end_range.end));
  }
  parts.emplace_back(TemplatePart::Kind::kEnd, end_range);
}

// Applies to the three-byte openers `${~` and `%{~`: in `"a ${~ b}"` the literal "a " becomes "a".
// Runs before the new sequence adds its own part, while the literal is still last in the list.
void Parser::TrimPreviousLiteral(const Token& opener, std::vector<TemplatePart>& parts) {
  if (opener.bytes.size() != 3 || opener.bytes[2] != '~' || parts.empty()) return;
  TemplatePart& prev = parts.back();
  if (prev.kind == TemplatePart::Kind::kLiteral) {
    prev.value.resize(TrimUnicodeSpaceRight(prev.value).size());
  }
}

// Picks the message by the token found where `}` was expected. `start_range` is the first token of
// the whole template, not of the sequence. It is the subject when the brace is simply missing;
// when a stray token is to blame, that token is the subject and the stretch up to it the context.
void Parser::ReportUnclosedInterpolation(const Token& close, const Range& start_range, TT end) {
  if (close.type == TT::kEOF) {
    Error("Unclosed template interpolation sequence",
          "There is no closing brace for this interpolation sequence before the end of the file. "
          "This might be caused by incorrect nesting inside the given expression.",
          start_range);
  } else if (close.type == TT::kColon) {
    Error("Extra characters after interpolation expression",
          "Template interpolation doesn't expect a colon at this location. Did you intend this "
          "to be a literal sequence to be processed as part of another language? If so, you can "
          "escape it by starting with \"$${\" instead of just \"${\".",
          close.range, RangeBetween(start_range, close.range));
  } else if ((close.type == TT::kCQuote || close.type == TT::kOQuote) && end == TT::kCQuote) {
    // A quote inside the sequence of a quoted template: most likely its `}` is missing.
    Error("Unclosed template interpolation sequence",
          "There is no closing brace for this interpolation sequence before the end of the "
          "quoted template. This might be caused by incorrect nesting inside the given "
          "expression.",
          start_range);
  } else {
    Error("Extra characters after interpolation expression",
          "Expected a closing brace to end the interpolation expression, but found extra "
          "characters.\n\nThis can happen when you include interpolation syntax for another "
          "language, such as shell scripting, but forget to escape the interpolation start "
          "token. If this is an embedded sequence for another language, escape it by starting "
          "with \"$${\" instead of just \"${\".",
          close.range, RangeBetween(start_range, close.range));
  }
}

// Ends an interpolation (empty `keyword`) or a directive, and returns whether it closed with `~}`,
// which tells ParseTemplateParts to trim the next literal. Call it before PopNewlines, so that a
// newline ahead of the `}` is still passed over.
bool Parser::FinishSequence(const Range& start_range, TT end, std::string_view keyword) {
  const Token close = Peek();
  if (close.type != TT::kTemplateSeqEnd) {
    if (!recovery_) {
      if (keyword.empty()) {
        ReportUnclosedInterpolation(close, start_range, end);
      } else {
        Error(fmt::format("Extra characters in {} marker", keyword),
              "Expected a closing brace to end the sequence, but found extra characters.",
              close.range, RangeBetween(start_range, close.range));
      }
    }
    // Skips to the `}` that matches this sequence, counting nested ones, so the literal text after
    // it is parsed as usual.
    Recover(TT::kTemplateSeqEnd);
    return false;
  }
  Skip();
  return close.bytes.size() == 2 && close.bytes[0] == '~';
}

bool Parser::ParseInterpolation(const Token& opener, const Range& start_range, TT end,
                                std::vector<TemplatePart>& parts) {
  PushNewlines(false);
  ExprPtr expr = ParseExpression();
  // Taken before FinishSequence consumes the brace. If the brace is missing, this is the
  // unexpected token, and the part's range ends there instead of where recovery stops.
  const Range close_range = NextRange();
  const bool ltrim = FinishSequence(start_range, end, {});
  PopNewlines();
  // Added even when the sequence was not closed properly, so the template keeps its shape.
  parts.emplace_back(TemplatePart::Kind::kInterp, RangeBetween(opener.range, close_range),
                     std::move(expr));
  return ltrim;
}

// Common way out of ParseDirective on bad syntax. It undoes that method's PushNewlines, so it may
// be called just once and only after that push. The false result means no trimming of the next
// literal.
bool Parser::DirectiveFailure(std::string summary, std::string detail, const Token& at,
                              std::optional<Range> context) {
  if (!recovery_) Error(std::move(summary), std::move(detail), at.range, context);
  Recover(TT::kTemplateSeqEnd);
  PopNewlines();
  return false;
}

// Adds one part per well-formed directive without checking how directives pair up; a stray `endif`
// is accepted here and reported later by TemplateBuilder.
bool Parser::ParseDirective(const Token& opener, const Range& start_range, TT end,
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
  // The kind is a placeholder that each keyword branch below replaces.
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
    // The first name counts as the value until a comma follows. For `for k, v in m`, "k" is stored
    // here, moves to key_var at the comma, and "v" then takes its place; for `for v in m`, key_var
    // is left unset.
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
  // Computed before FinishSequence, while the closing brace is still the next token.
  part.range = RangeBetween(opener.range, NextRange());
  // Added before the closing brace is checked, so a directive with extra characters still takes
  // part in the pairing of if and endif or for and endfor.
  parts.push_back(std::move(part));
  const bool ltrim = FinishSequence(start_range, end, kw.bytes);
  PopNewlines();
  return ltrim;
}

// Removes the smallest indentation found among the lines from all of them. Lines indented by 4 and
// 2 give a minimum of 2 and end up with 2 and 0. Only the start of a part is examined, and a new
// line is recognized by the previous literal ending in a newline. Trim markers have been applied
// already, so a literal that lost its newline to one does not start a new line.
void Parser::FlushHeredocParts(std::vector<TemplatePart>& parts) {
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
        // Whitespace ending in a newline is a blank line: it neither lowers the minimum nor gets
        // cut. Whitespace without a newline, such as the indentation before `${x}`, counts as a
        // normal line.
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
      // A line that starts with an interpolation or directive has `spaces` 0, which leaves the
      // indentation of the entire heredoc in place.
      min_spaces = std::min(min_spaces, spaces);
    }
    if (part.kind == TemplatePart::Kind::kLiteral && part.value.ends_with('\n')) {
      line_start = true;
    }
  }
  // An entry in `adjust` has also lowered min_spaces to its own width or less, so kNoLimit does
  // not get this far and no cut reaches past a line's whitespace.
  for (TemplatePart* part : adjust) {
    // min_spaces counts graphemes, whereas erase and the byte offset need bytes; the two differ
    // for multi-byte spaces.
    const std::size_t cut = GraphemePrefixLength(part->value, min_spaces);
    part->value.erase(0, cut);
    part->range.start.column += min_spaces;
    part->range.start.byte += static_cast<int>(cut);
  }
}

// Recursive descent over the finished part list, with pos_ as the single cursor. References to
// parts are held across nested calls, so the list must not grow or shrink while a builder is at
// work.
class Parser::TemplateBuilder {
 public:
  TemplateBuilder(Parser& parser, std::vector<TemplatePart>& parts)
      : parser_(parser), parts_(parts) {}

  void Root(std::vector<ExprPtr>& exprs) {
    while (Peek().kind != TemplatePart::Kind::kEnd) exprs.push_back(Expr());
  }

 private:
  using Kind = TemplatePart::Kind;

  TemplatePart& Peek() { return parts_[pos_]; }
  TemplatePart& Read() {
    TemplatePart& p = parts_[pos_];
    // Staying on kEnd keeps Peek within the list however often Read is called.
    if (p.kind != Kind::kEnd) ++pos_;
    return p;
  }

  ExprPtr Expr() {
    TemplatePart& next = Peek();
    switch (next.kind) {
      case Kind::kLiteral:
        Read();
        // Moves the text out, so a literal part can be built only once.
        return parser_.nodes_.String(std::move(next.value), next.range);
      case Kind::kInterp:
        Read();
        return next.expr;
      case Kind::kIf:
      case Kind::kFor: {
        // Bounds the recursion of nested directives. On refusal the cursor goes to kEnd, which
        // makes Root and the enclosing bodies stop as well; Leave is skipped because Enter did not
        // succeed.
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
      // An else, endif or endfor outside any body: Body takes these itself, so they arrive here
      // from Root. Reading the part lets Root move on.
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

  // How an if or a for directive's body ends: the directive that closes it, and the details of
  // the errors for a body that ends otherwise ("{}" stands for the opening directive's place).
  struct Closing {
    Kind kind;
    std::string_view unclosed;    // the template ends first
    std::string_view stray_else;  // an else where none may stand
    std::string_view mismatched;  // the closing directive of the other kind
  };
  static constexpr Closing kIfClosing{
      Kind::kEndIf, "The if directive at {} is missing its corresponding endif directive.",
      "Already in the else clause for the if started at {}.",
      "Expecting an endif directive for the if started at {}."};
  static constexpr Closing kForClosing{
      Kind::kEndFor, "The for directive at {} is missing its corresponding endfor directive.",
      "An else clause is not expected for a for directive.",
      "Expecting an endfor directive corresponding to the for directive at {}."};

  // Reads the body of the directive `open` into `body` (after an else into `else_body`, where one
  // may stand) up to the part that ends it: the closing directive, or after reporting it, the
  // template's end or a misplaced directive.
  const TemplatePart& Body(const TemplatePart& open, const Closing& closing,
                           std::vector<ExprPtr>* body, std::vector<ExprPtr>* else_body) {
    for (;;) {
      const TemplatePart& next = Peek();
      // kEnd is left in place, so an enclosing directive that is also unclosed meets it in turn.
      if (next.kind == Kind::kEnd) {
        ReportUnbalanced("Unexpected end of template", closing.unclosed, open, next);
        return next;
      }
      if (next.kind != Kind::kElse && next.kind != Kind::kEndIf && next.kind != Kind::kEndFor) {
        body->push_back(Expr());
        continue;
      }
      // Read before it is judged, so a misplaced directive is consumed and not met again by an
      // enclosing body.
      Read();
      if (next.kind == closing.kind) return next;
      if (next.kind == Kind::kElse && else_body != nullptr) {
        // Later parts go to the else branch. Clearing else_body makes a second else fail the test
        // above and be reported, as happens to the first else of a for, which passes null.
        body = std::exchange(else_body, nullptr);
        continue;
      }
      ReportUnbalanced(fmt::format("Unexpected {} directive", next.DirectiveName()),
                       next.kind == Kind::kElse ? closing.stray_else : closing.mismatched, open,
                       next);
      return next;
    }
  }

  void ReportUnbalanced(std::string summary, std::string_view detail, const TemplatePart& open,
                        const TemplatePart& at) {
    // The detail is chosen at run time, hence fmt::runtime. A text without "{}" simply leaves the
    // argument unused.
    parser_.Error(std::move(summary),
                  fmt::format(fmt::runtime(detail), parser_.Span(open.range).String()), at.range);
  }

  ExprPtr If() {
    const TemplatePart& open = Read();
    std::vector<ExprPtr> if_exprs;
    std::vector<ExprPtr> else_exprs;
    const TemplatePart& close = Body(open, kIfClosing, &if_exprs, &else_exprs);
    // Any other kind means that Body has already reported the problem.
    if (close.kind != Kind::kEndIf) return parser_.nodes_.Placeholder(close.range);
    const Range& endif_range = close.range;
    // Branch needs at least one expression, so an empty body becomes an empty string right after
    // the opening directive.
    if (if_exprs.empty()) {
      if_exprs.push_back(
          parser_.nodes_.String(std::string(), RangeAt(open.range.filename, open.range.end)));
    }
    // Covers a missing else as well as an empty one: `%{ if c }x%{ endif }` yields "" when c is
    // false.
    if (else_exprs.empty()) {
      else_exprs.push_back(
          parser_.nodes_.String(std::string(), RangeAt(endif_range.filename, endif_range.start)));
    }
    ExprPtr true_result = Branch(if_exprs);
    ExprPtr false_result = Branch(else_exprs);
    return parser_.nodes_.Make<ConditionalExpr>(open.expr, std::move(true_result),
                                                std::move(false_result),
                                                RangeBetween(open.range, endif_range));
  }

  ExprPtr For() {
    const TemplatePart& open = Read();
    std::vector<ExprPtr> content;
    const TemplatePart& close = Body(open, kForClosing, &content, nullptr);
    if (close.kind != Kind::kEndFor) return parser_.nodes_.Placeholder(close.range);
    const Range& endfor_range = close.range;
    if (content.empty()) {
      content.push_back(
          parser_.nodes_.String(std::string(), RangeAt(open.range.filename, open.range.end)));
    }
    // The loop becomes a for expression whose value is the body as a template; TemplateJoinExpr
    // then wraps it to join the pieces.
    auto f = parser_.nodes_.Make<ForExpr>(RangeBetween(open.range, endfor_range));
    f->key_var = open.key_var;
    f->val_var = open.val_var;
    f->coll_expr = open.expr;
    f->val_expr = Branch(content);
    f->open_range = parser_.Span(open.range);
    f->close_range = parser_.Span(endfor_range);
    return parser_.nodes_.Make<TemplateJoinExpr>(f);
  }

  // `exprs` must not be empty, since the range runs from its first to its last element.
  ExprPtr Branch(const std::vector<ExprPtr>& exprs) {
    const SourceRange range = RangeBetween(exprs.front()->span(), exprs.back()->span());
    return parser_.nodes_.MakeWithList<TemplateExpr>(exprs, range);
  }

  Parser& parser_;
  std::vector<TemplatePart>& parts_;
  std::size_t pos_ = 0;
};

void Parser::BuildTemplate(std::vector<TemplatePart>& parts, std::vector<ExprPtr>& exprs) {
  TemplateBuilder(*this, parts).Root(exprs);
}

}  // namespace kelvane::hcl::detail
