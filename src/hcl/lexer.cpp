#include "hcl/lexer.hpp"

namespace kelvane::hcl {

LexResult LexConfig(std::string_view src, FileName filename, Pos start) {
  LexResult result;
  Pos end = start;
  end.byte += static_cast<int>(src.size());
  result.tokens.push_back(
      Token{TokenType::kEOF, src.substr(src.size()), Range{filename, end, end}});
  return result;
}

}  // namespace kelvane::hcl
