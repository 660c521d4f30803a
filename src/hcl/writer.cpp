#include "hcl/writer.hpp"

#include <algorithm>
#include <list>

#include "base/strings.hpp"
#include "hcl/format.hpp"
#include "hcl/lexer.hpp"
#include "hcl/unicode.hpp"

namespace kelvane::hcl::write {
namespace {

using TT = TokenType;

// Each byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeUtf8(text, i);
    if (r.length == 0) {
      AppendUtf8(out, U'\uFFFD');
      ++i;
    } else {
      out.append(text.substr(i, r.length));
      i += r.length;
    }
  }
  return out;
}

// Appends one character of a quoted string: the escapes HCL reads (\n, \r, \t, \", \\), the
// character itself when printable, else a \u or \U escape.
void AppendEscapedRune(std::string& out, char32_t rune, std::string_view bytes) {
  switch (rune) {
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      // ASCII is printable from the space to the tilde; only other runes need the tables.
      if (rune < 0x80 ? rune >= 0x20 && rune != 0x7F : base::IsPrintableRune(rune)) {
        out += bytes;
      } else {
        base::AppendRuneEscape(out, rune);
      }
  }
}

Token Tok(TT type, std::string bytes) { return Token{type, std::move(bytes)}; }

Tokens QuotedStringTokens(std::string_view text) {
  Tokens out{Tok(TT::kOQuote, "\"")};
  std::string escaped = EscapeQuotedText(text);
  if (!escaped.empty()) out.push_back(Tok(TT::kQuotedLit, std::move(escaped)));
  out.push_back(Tok(TT::kCQuote, "\""));
  return out;
}

Result<void> AppendTokensForValue(const Value& value, Tokens& out) {
  switch (value.kind()) {
    case Value::Kind::kUnknown:
      return Fail("cannot produce tokens for an unknown value");
    case Value::Kind::kNull:
      out.push_back(Tok(TT::kIdent, "null"));
      return {};
    case Value::Kind::kBool:
      out.push_back(Tok(TT::kIdent, value.AsBool() ? "true" : "false"));
      return {};
    case Value::Kind::kNumber:
      out.push_back(Tok(TT::kNumberLit, value.AsNumber().String()));
      return {};
    case Value::Kind::kString: {
      Tokens quoted = QuotedStringTokens(value.AsString());
      out.insert(out.end(), quoted.begin(), quoted.end());
      return {};
    }
    case Value::Kind::kList: {
      out.push_back(Tok(TT::kOBrack, "["));
      bool first = true;
      for (const Value& item : value.AsList()) {
        if (!first) out.push_back(Tok(TT::kComma, ","));
        first = false;
        KELVANE_CHECK(AppendTokensForValue(item, out));
      }
      out.push_back(Tok(TT::kCBrack, "]"));
      return {};
    }
    case Value::Kind::kObject: {
      const auto& attrs = value.AsObject();
      out.push_back(Tok(TT::kOBrace, "{"));
      if (!attrs.empty()) out.push_back(Tok(TT::kNewline, "\n"));
      for (const auto& [key, item] : attrs) {
        if (IsValidIdentifier(key)) {
          out.push_back(Tok(TT::kIdent, key));
        } else {
          Tokens quoted = QuotedStringTokens(key);
          out.insert(out.end(), quoted.begin(), quoted.end());
        }
        out.push_back(Tok(TT::kEqual, "="));
        KELVANE_CHECK(AppendTokensForValue(item, out));
        out.push_back(Tok(TT::kNewline, "\n"));
      }
      out.push_back(Tok(TT::kCBrace, "}"));
      return {};
    }
  }
  return Fail("cannot produce tokens for this value");
}

// At least as many tokens as Renderer::RenderBody lays out for `body`.
std::size_t TokenCount(const Body& body) {
  std::size_t count = 0;
  for (const Body::Item& item : body.items()) {
    if (const auto* attr = std::get_if<Attribute>(&item)) {
      count += 3 + attr->expr.size();
    } else if (const auto* block = std::get_if<std::unique_ptr<Block>>(&item)) {
      count += 5 + 3 * (*block)->labels().size() + TokenCount((*block)->body());
    } else {
      count += 1;
    }
  }
  return count;
}

// Lays the tokens of a body out in a flat list of views for the formatter; owned texts made
// while rendering (escaped labels) live in `storage`.
class Renderer {
 public:
  explicit Renderer(std::size_t tokens) { tokens_.reserve(tokens); }

  void RenderBody(const Body& body) {
    for (const Body::Item& item : body.items()) {
      if (const auto* attr = std::get_if<Attribute>(&item)) {
        Add(TT::kIdent, attr->name);
        Add(TT::kEqual, "=");
        for (const Token& t : attr->expr) Add(t.type, t.bytes);
        Add(TT::kNewline, "\n");
      } else if (const auto* block = std::get_if<std::unique_ptr<Block>>(&item)) {
        RenderBlock(**block);
      } else {
        Add(TT::kNewline, "\n");
      }
    }
  }

  std::string Text() {
    FormatTokens(tokens_);
    std::size_t size = 0;
    for (const FormatToken& t : tokens_)
      size += static_cast<std::size_t>(t.spaces_before) + t.bytes.size();
    std::string out;
    out.reserve(size);
    WriteTokens(tokens_, out);
    return out;
  }

 private:
  void RenderBlock(const Block& block) {
    Add(TT::kIdent, block.type());
    for (const std::string& label : block.labels()) {
      Add(TT::kOQuote, "\"");
      storage_.push_back(EscapeQuotedText(label));
      if (!storage_.back().empty()) Add(TT::kQuotedLit, storage_.back());
      Add(TT::kCQuote, "\"");
    }
    Add(TT::kOBrace, "{");
    Add(TT::kNewline, "\n");
    RenderBody(block.body());
    Add(TT::kCBrace, "}");
    Add(TT::kNewline, "\n");
  }

  void Add(TT type, std::string_view bytes) { tokens_.push_back({type, bytes, 0}); }

  std::vector<FormatToken> tokens_;
  std::list<std::string> storage_;  // never moves its texts, unlike a vector's short strings
};

}  // namespace

Result<Tokens> TokensForValue(const Value& value) {
  Tokens out;
  KELVANE_CHECK(AppendTokensForValue(value, out));
  return out;
}

Tokens TokensFromSource(std::string_view source) {
  // A heredoc's closing marker is only recognised before a line break, and an expression's
  // source text ends right after the marker: lex with a line break added, then take it away.
  std::string text(source);
  bool added_newline = text.empty() || text.back() != '\n';
  if (added_newline) text += '\n';
  LexResult lexed = LexConfig(text, FileName());
  Tokens out;
  out.reserve(lexed.tokens.size());
  for (const hcl::Token& t : lexed.tokens) {
    if (t.type != TT::kEOF) out.push_back(Tok(t.type, std::string(t.bytes)));
  }
  if (added_newline && !out.empty()) {
    Token& last = out.back();
    if (last.type == TT::kNewline) {
      out.pop_back();
    } else if (last.type == TT::kComment && last.bytes.ends_with('\n')) {
      last.bytes.pop_back();
    }
  }
  return out;
}

std::string NormalizeQuotedText(std::string_view text) {
  // ASCII text is valid UTF-8 and already in NFC: most labels and sources skip both passes.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? std::string(text) : NormalizeNfc(ReplaceInvalidUtf8(text));
}

std::string EscapeQuotedText(std::string_view text) {
  const std::string normalized = NormalizeQuotedText(text);
  std::string out;
  out.reserve(normalized.size());
  for (std::size_t i = 0; i < normalized.size();) {
    DecodedRune r = DecodeUtf8(normalized, i);
    std::string_view bytes = std::string_view(normalized).substr(i, r.length);
    i += r.length;
    AppendEscapedRune(out, r.rune, bytes);
    // Doubling the introducer keeps "${" and "%{" from starting a template sequence.
    if ((r.rune == U'$' || r.rune == U'%') && i < normalized.size() && normalized[i] == '{') {
      out += bytes;
    }
  }
  return out;
}

namespace {

std::size_t SkipQuotedString(std::string_view text, std::size_t i);

// The end (one past the closing "}") of the "${...}" or "%{...}" sequence whose opening brace
// is at `open`, or npos when it is not closed. Braces are counted, and quoted strings inside
// the sequence are skipped whole, so that "}" inside them does not end it.
std::size_t SequenceEnd(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = SkipQuotedString(text, i + 1);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

// The end (one past the closing quote) of a quoted string whose text starts at `i`, with its
// escapes and template sequences; npos when it is not closed.
std::size_t SkipQuotedString(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '"') {
      return i + 1;
    } else if ((c == '$' || c == '%') && i + 2 < text.size() && text[i + 1] == c &&
               text[i + 2] == '{') {
      i += 3;
    } else if ((c == '$' || c == '%') && i + 1 < text.size() && text[i + 1] == '{') {
      i = SequenceEnd(text, i + 1);
      if (i == std::string_view::npos) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

void AppendEscapedLiteral(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeUtf8(text, i);
    if (r.length == 0) {
      base::AppendRuneEscape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    AppendEscapedRune(out, r.rune, text.substr(i, r.length));
    i += r.length;
  }
}

}  // namespace

bool IsSingleInterpolation(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "${") return false;
  int depth = 1;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      ++depth;
      ++i;
    } else if (c == '}') {
      if (depth == 1) return i == text.size() - 1;
      --depth;
    }
  }
  return false;
}

std::string QuoteTemplateText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  // Only the literal parts are escaped: the inside of a "${...}" or "%{...}" sequence is
  // expression source and is written as it is ("$${" and "%%{" are literal text already).
  std::size_t literal = 0;
  for (std::size_t i = 0; i + 1 < text.size();) {
    const char c = text[i];
    if ((c == '$' || c == '%') && text[i + 1] == c && i + 2 < text.size() && text[i + 2] == '{') {
      i += 3;
      continue;
    }
    if ((c == '$' || c == '%') && text[i + 1] == '{') {
      const std::size_t end = SequenceEnd(text, i + 1);
      if (end == std::string_view::npos) break;
      AppendEscapedLiteral(out, text.substr(literal, i - literal));
      out += text.substr(i, end - i);
      literal = i = end;
      continue;
    }
    ++i;
  }
  AppendEscapedLiteral(out, text.substr(literal));
  out += '"';
  return out;
}

bool IsValidIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    DecodedRune r = DecodeUtf8(name, i);
    if (r.length == 0) return false;
    bool ok =
        i == 0 ? (r.rune == U'_' || IsIdStart(r.rune)) : (r.rune == U'-' || IsIdContinue(r.rune));
    if (!ok) return false;
    i += r.length;
  }
  return true;
}

Block& Body::AppendBlock(std::string type, std::vector<std::string> labels) {
  auto block = std::make_unique<Block>(std::move(type), std::move(labels));
  Block& ref = *block;
  items_.emplace_back(std::move(block));
  return ref;
}

void Body::AppendNewline() { items_.emplace_back(Newline{}); }

void Body::SetAttributeRaw(std::string_view name, Tokens expr) {
  for (Item& item : items_) {
    if (auto* attr = std::get_if<Attribute>(&item); attr && attr->name == name) {
      attr->expr = std::move(expr);
      return;
    }
  }
  items_.emplace_back(Attribute{std::string(name), std::move(expr)});
}

Result<void> Body::SetAttributeValue(std::string_view name, const Value& value) {
  KELVANE_TRY(Tokens expr, TokensForValue(value));
  SetAttributeRaw(name, std::move(expr));
  return {};
}

void Body::SetAttributeString(std::string_view name, std::string_view text) {
  SetAttributeRaw(name, QuotedStringTokens(text));
}

const Attribute* Body::FindAttribute(std::string_view name) const {
  for (const Item& item : items_) {
    if (const auto* attr = std::get_if<Attribute>(&item); attr && attr->name == name) return attr;
  }
  return nullptr;
}

std::string File::Render() const {
  Renderer renderer(TokenCount(body_));
  renderer.RenderBody(body_);
  return renderer.Text();
}

}  // namespace kelvane::hcl::write
