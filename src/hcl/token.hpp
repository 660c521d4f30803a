#pragma once

// Tokens of the HCL native syntax. The lexer produces every token of a file, comments and
// newlines included, each with its exact bytes and range, so that a formatter can rebuild the
// file from them.

#include <cstdint>
#include <string_view>

#include "hcl/pos.hpp"

namespace kelvane::hcl {

enum class TokenType : unsigned char {
  // Brackets.
  kOBrace,    // {
  kCBrace,    // }
  kOBrack,    // [
  kCBrack,    // ]
  kOParen,    // (
  kCParen,    // )
  kOQuote,    // " opening a quoted template
  kCQuote,    // " closing it
  kOHeredoc,  // <<EOT or <<-EOT with its newline
  kCHeredoc,  // the closing marker, with any indentation before it

  // Operators and punctuation.
  kStar,           // *
  kSlash,          // /
  kPlus,           // +
  kMinus,          // -
  kPercent,        // %
  kEqual,          // =
  kEqualOp,        // ==
  kNotEqual,       // !=
  kLessThan,       // <
  kLessThanEq,     // <=
  kGreaterThan,    // >
  kGreaterThanEq,  // >=
  kAnd,            // &&
  kOr,             // ||
  kBang,           // !
  kDot,            // .
  kComma,          // ,
  kEllipsis,       // ...
  kFatArrow,       // =>
  kQuestion,       // ?
  kColon,          // :

  // Template sequences.
  kTemplateInterp,   // ${ or ${~
  kTemplateControl,  // %{ or %{~
  kTemplateSeqEnd,   // } or ~} closing an interpolation or directive

  // Literals and names.
  kQuotedLit,  // a piece of literal text inside a quoted template (escapes not yet decoded)
  kStringLit,  // a piece of literal text inside a heredoc
  kNumberLit,  // 12, 1.5, 1e3
  kIdent,      // a name

  kComment,  // # and // comments (with their newline, when there is one) and /* */ comments
  kNewline,  // \n or \r\n
  kEOF,      // zero-length, at the end of the input

  // Tokens that are always errors (the lexer reports them).
  kBitwiseAnd,     // &
  kBitwiseOr,      // |
  kBitwiseNot,     // ~
  kBitwiseXor,     // ^
  kApostrophe,     // '
  kBacktick,       // `
  kSemicolon,      // ;
  kTabs,           // (never produced: tabs are white space)
  kInvalid,        // a character the language does not use
  kBadUTF8,        // a byte that is not valid UTF-8
  kQuotedNewline,  // a newline inside a quoted template
};

// The name of a token type, e.g. "TokenOBrace" (for debugging and tests).
std::string_view TokenTypeName(TokenType type);

struct Token {
  std::string_view bytes;  // a view into the lexed source
  Range range;
  TokenType type = TokenType::kEOF;
};

// A token as the parser reads it (TokenPositions::kBytesOnly): its type and where its bytes
// start and end in the lexed source, as offsets from the source's first byte. Its bytes and
// range follow from the source; this is a quarter of a Token's size.
struct CompactToken {
  std::uint32_t start;
  std::uint32_t end;
  TokenType type;
  // A kQuotedLit piece of ASCII text without escapes: its value is its bytes as they are.
  // (False says nothing: such a piece may also have it false.)
  bool verbatim = false;
};

}  // namespace kelvane::hcl
