#include "hcl/format.hpp"

#include <vector>

#include "hcl/lexer.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl {
namespace {

using TT = TokenType;

// One line of tokens, split into up to three cells: the lead (indentation and everything up to
// an attribute's `=`), the assignment (the `=` and a one-line expression) and a trailing
// comment. The cells are index ranges into the token list; an empty assign or comment range
// means the line has no such cell.
struct Line {
  std::size_t lead_begin = 0, lead_end = 0;
  std::size_t assign_begin = 0, assign_end = 0;
  std::size_t comment_begin = 0, comment_end = 0;

  bool HasLead() const { return lead_end > lead_begin; }
  bool HasAssign() const { return assign_end > assign_begin; }
  bool HasComment() const { return comment_end > comment_begin; }
};

int BracketChange(TT type) {
  switch (type) {
    case TT::kOBrace:
    case TT::kOBrack:
    case TT::kOParen:
    case TT::kTemplateControl:
    case TT::kTemplateInterp:
      return 1;
    case TT::kCBrace:
    case TT::kCBrack:
    case TT::kCParen:
    case TT::kTemplateSeqEnd:
      return -1;
    default:
      return 0;
  }
}

// Single-line comments keep the newline that ends them, so they end a line too.
bool EndsLine(const FormatToken& t) {
  if (t.type == TT::kNewline) return true;
  return t.type == TT::kComment && !t.bytes.empty() && t.bytes.back() == '\n';
}

// The net brackets opened by tokens [begin, end), not looking into a heredoc's body.
int NetBrackets(std::span<const FormatToken> tokens, std::size_t begin, std::size_t end) {
  int net = 0;
  for (std::size_t i = begin; i < end; ++i) {
    net += BracketChange(tokens[i].type);
    if (tokens[i].type == TT::kOHeredoc) break;
  }
  return net;
}

std::vector<Line> SplitLines(std::span<const FormatToken> tokens) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].type == TT::kEOF) break;
    if (EndsLine(tokens[i])) {
      lines.push_back({start, i + 1});
      start = i + 1;
    }
  }
  std::size_t end = start;
  while (end < tokens.size() && tokens[end].type != TT::kEOF) ++end;
  lines.push_back({start, end});

  for (Line& line : lines) {
    if (!line.HasLead()) continue;
    if (line.lead_end - line.lead_begin > 1 && tokens[line.lead_end - 1].type == TT::kComment) {
      line.comment_begin = line.lead_end - 1;
      line.comment_end = line.lead_end;
      line.lead_end = line.comment_begin;
    }
    for (std::size_t i = line.lead_begin + 1; i < line.lead_end; ++i) {
      if (tokens[i].type != TT::kEqual) continue;
      // Only an expression that closes on this line makes the `=` an alignable assignment.
      if (NetBrackets(tokens, i, line.lead_end) == 0) {
        line.assign_begin = i;
        line.assign_end = line.lead_end;
        line.lead_end = i;
      }
      break;
    }
  }
  return lines;
}

void Indent(std::span<FormatToken> tokens, const std::vector<Line>& lines) {
  // Each entry is the number of brackets that a line opened; a line that closes brackets pops
  // whole entries, so lopsided lines cannot push the indentation too far either way.
  std::vector<int> indents;
  for (const Line& line : lines) {
    if (!line.HasLead()) continue;
    FormatToken& first = tokens[line.lead_begin];
    if (first.type == TT::kNewline) {
      first.spaces_before = 0;
      continue;
    }
    int net = NetBrackets(tokens, line.lead_begin, line.lead_end) +
              NetBrackets(tokens, line.assign_begin, line.assign_end);
    if (net > 0) {
      first.spaces_before = 2 * static_cast<int>(indents.size());
      indents.push_back(net);
      continue;
    }
    int closed = -net;
    while (closed > 0 && !indents.empty()) {
      int& top = indents.back();
      if (closed >= top) {
        closed -= top;
        indents.pop_back();
      } else {
        top -= closed;
        closed = 0;
      }
    }
    first.spaces_before = 2 * static_cast<int>(indents.size());
  }
}

bool IsKeywordIn(const FormatToken& t) { return t.type == TT::kIdent && t.bytes == "in"; }

// Whether `subject` is followed by a space when `before` precedes it and `after` follows it
// (`before` is null at the start of a cell).
bool SpaceAfter(const FormatToken& subject, const FormatToken* before, const FormatToken& after) {
  TT s = subject.type;
  TT a = after.type;
  TT b = before != nullptr ? before->type : TT::kEOF;
  if (a == TT::kNewline) return false;
  if (s == TT::kIdent && a == TT::kOParen) return false;  // a function call
  if (s == TT::kDot || a == TT::kDot) return false;
  if (a == TT::kComma || a == TT::kEllipsis) return false;
  if (s == TT::kComma) return true;
  // Nothing is added inside the literal text of templates.
  if (s == TT::kQuotedLit || s == TT::kStringLit || s == TT::kOQuote || s == TT::kOHeredoc ||
      a == TT::kQuotedLit || a == TT::kStringLit || a == TT::kCQuote || a == TT::kCHeredoc) {
    return false;
  }
  // `for x in [a]`: `in` is a keyword here, not a collection being indexed.
  if (IsKeywordIn(subject) && before != nullptr && b == TT::kIdent) return true;
  if (a == TT::kOBrack && (s == TT::kIdent || s == TT::kNumberLit || BracketChange(s) < 0)) {
    return false;
  }
  if (s == TT::kBang) return false;
  if (s == TT::kMinus) {
    // A minus that cannot follow the end of an operand is a negation.
    switch (b) {
      case TT::kEOF:
      case TT::kOParen:
      case TT::kOBrace:
      case TT::kOBrack:
      case TT::kEqual:
      case TT::kColon:
      case TT::kComma:
      case TT::kQuestion:
      case TT::kPlus:
      case TT::kStar:
      case TT::kSlash:
      case TT::kPercent:
      case TT::kMinus:
      case TT::kEqualOp:
      case TT::kNotEqual:
      case TT::kGreaterThan:
      case TT::kGreaterThanEq:
      case TT::kLessThan:
      case TT::kLessThanEq:
      case TT::kAnd:
      case TT::kOr:
      case TT::kBang:
        return false;
      default:
        return true;
    }
  }
  if (s == TT::kOBrace || a == TT::kCBrace) return !(s == TT::kOBrace && a == TT::kCBrace);
  // An object constructor right inside `${` keeps a space from it, and from the closing `}`.
  if ((s == TT::kTemplateInterp || s == TT::kTemplateControl) && a == TT::kOBrace) return true;
  if (s == TT::kCBrace && a == TT::kTemplateSeqEnd) return true;
  if (s == TT::kTemplateSeqEnd && (a == TT::kTemplateInterp || a == TT::kTemplateControl)) {
    return false;
  }
  if (BracketChange(s) > 0) return false;
  if (BracketChange(a) < 0) return false;
  return true;
}

void SpaceCell(std::span<FormatToken> tokens, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i + 1 < end; ++i) {
    const FormatToken* before = i > begin ? &tokens[i - 1] : nullptr;
    tokens[i + 1].spaces_before = SpaceAfter(tokens[i], before, tokens[i + 1]) ? 1 : 0;
  }
}

void Space(std::span<FormatToken> tokens, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    SpaceCell(tokens, line.lead_begin, line.lead_end);
    if (line.HasAssign()) {
      tokens[line.assign_begin].spaces_before = 1;
      SpaceCell(tokens, line.assign_begin, line.assign_end);
    }
  }
}

int Columns(std::span<const FormatToken> tokens, std::size_t begin, std::size_t end) {
  int columns = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const FormatToken& t = tokens[i];
    columns += t.spaces_before;
    bool ascii = true;
    for (char c : t.bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    columns += ascii ? static_cast<int>(t.bytes.size()) : CountGraphemes(t.bytes);
  }
  return columns;
}

// Aligns the first token of one cell kind across runs of adjacent lines that have that cell.
// `width` gives the columns in front of the cell; `first` the index of the cell's first token.
template <typename HasCell, typename Width, typename First>
void AlignCells(std::span<FormatToken> tokens, const std::vector<Line>& lines, HasCell has_cell,
                Width width, First first) {
  std::size_t run_start = 0;
  bool in_run = false;
  int widest = 0;
  auto close_run = [&](std::size_t run_end) {
    for (std::size_t i = run_start; i < run_end; ++i) {
      tokens[first(lines[i])].spaces_before = widest - width(lines[i]) + 1;
    }
    in_run = false;
    widest = 0;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!has_cell(lines[i])) {
      if (in_run) close_run(i);
      continue;
    }
    if (!in_run) {
      in_run = true;
      run_start = i;
    }
    widest = std::max(widest, width(lines[i]));
  }
  if (in_run) close_run(lines.size());
}

void Align(std::span<FormatToken> tokens, const std::vector<Line>& lines) {
  auto lead_width = [&](const Line& l) { return Columns(tokens, l.lead_begin, l.lead_end); };
  AlignCells(
      tokens, lines, [](const Line& l) { return l.HasAssign(); }, lead_width,
      [](const Line& l) { return l.assign_begin; });
  AlignCells(
      tokens, lines, [](const Line& l) { return l.HasComment(); },
      [&](const Line& l) { return lead_width(l) + Columns(tokens, l.assign_begin, l.assign_end); },
      [](const Line& l) { return l.comment_begin; });
}

}  // namespace

void FormatTokens(std::span<FormatToken> tokens) {
  std::vector<Line> lines = SplitLines(tokens);
  Indent(tokens, lines);
  Space(tokens, lines);
  Align(tokens, lines);
}

void WriteTokens(std::span<const FormatToken> tokens, std::string& out) {
  for (const FormatToken& t : tokens) {
    out.append(static_cast<std::size_t>(t.spaces_before), ' ');
    out.append(t.bytes);
  }
}

std::string Format(std::string_view src) {
  LexResult lexed = LexConfig(src, FileName());
  std::vector<FormatToken> tokens;
  tokens.reserve(lexed.tokens.size());
  // The byte order mark that the lexer skips is dropped, not turned into spaces.
  int previous_end = src.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (const Token& t : lexed.tokens) {
    tokens.push_back({t.type, t.bytes, t.range.start.byte - previous_end});
    previous_end = t.range.end.byte;
  }
  FormatTokens(tokens);
  std::string out;
  out.reserve(src.size() + src.size() / 8);
  WriteTokens(tokens, out);
  return out;
}

}  // namespace kelvane::hcl
