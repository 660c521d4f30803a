#include "hcl/parser.hpp"

#include "hcl/lexer.hpp"

namespace kelvane::hcl {

ParseResult ParseConfig(std::string bytes, std::string_view filename, Pos start) {
  auto file = std::make_shared<File>();
  file->filename = FileName(filename);
  file->bytes = std::make_shared<const std::string>(std::move(bytes));
  auto body = std::make_shared<Body>();
  body->src_range = body->end_range = RangeAt(file->filename, start);
  file->body = body;
  return ParseResult{file, {}};
}

ExprParseResult ParseExpression(std::string bytes, std::string_view filename, Pos start) {
  (void)filename;
  (void)start;
  return ExprParseResult{nullptr, {}, std::make_shared<const std::string>(std::move(bytes))};
}

}  // namespace kelvane::hcl
