#pragma once

// The lexer: turns a whole source buffer into tokens in one pass.

#include <string_view>
#include <vector>

#include "hcl/diagnostics.hpp"
#include "hcl/pos.hpp"
#include "hcl/token.hpp"

namespace kelvane::hcl {

struct LexResult {
  std::vector<Token> tokens;  // always ends with one kEOF token
  Diagnostics diagnostics;    // one error per invalid token (bad characters, bad UTF-8, ...)
};

// Lexes a configuration file (a body). Token bytes are views into `src`, which must outlive
// them. A leading UTF-8 byte order mark is skipped (it moves the byte offset, not the column).
LexResult LexConfig(std::string_view src, FileName filename, Pos start = {});

// LexConfig that appends the tokens to `tokens` and returns the diagnostics: a caller that lexes
// many short texts reuses one vector's storage.
Diagnostics LexConfigInto(std::string_view src, FileName filename, std::vector<Token>& tokens,
                          Pos start = {});

}  // namespace kelvane::hcl
