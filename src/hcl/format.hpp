#pragma once

// The canonical formatter. It re-reads a text as HCL tokens and changes only the spaces before
// tokens; tokens, newlines (\r\n stays \r\n), comment text and heredoc lines stay as they are:
//  - every line is indented by two spaces for each bracket, brace, parenthesis or template
//    sequence opened on earlier lines and not yet closed (a line that closes one is indented at
//    the level of the line that opened it);
//  - one space on each side of `=`, of binary operators and of `:` and `?`; none around `.`,
//    after `(` and `[`, before `)`, `]` and `,`, or between a function name and its `(`; one
//    space after every comma; spaces inside the braces of a one-line object or block, `{}` for
//    an empty one; a `-` that negates sticks to its operand;
//  - the `=` of a run of adjacent lines that each hold a whole one-line attribute are aligned
//    one column after the longest name (columns count grapheme clusters), and so are the
//    trailing comments of adjacent lines;
//  - a leading UTF-8 byte order mark is dropped; the spaces before the end of the file stay.
// The result is idempotent: formatting it again changes nothing.

#include <span>
#include <string>
#include <string_view>

#include "hcl/token.hpp"

namespace kelvane::hcl {

// A token to be laid out: its type, its bytes and the spaces to write before it.
struct FormatToken {
  TokenType type = TokenType::kEOF;
  std::string_view bytes;
  int spaces_before = 0;
};

// Sets `spaces_before` of every token (an optional final kEOF token keeps its own).
void FormatTokens(std::span<FormatToken> tokens);

// Appends every token's spaces and bytes to `out`.
void WriteTokens(std::span<const FormatToken> tokens, std::string& out);

// The canonical formatting of a configuration text.
std::string Format(std::string_view src);

}  // namespace kelvane::hcl
