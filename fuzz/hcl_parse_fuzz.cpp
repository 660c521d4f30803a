// Fuzzes the HCL lexer and parser: any input must parse without crashing, hanging or tripping a
// sanitizer, and the tokens and the tree must stay consistent with the input bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hcl/ast.hpp"
#include "hcl/lexer.hpp"
#include "hcl/parser.hpp"
#include "tools/hcl/dump.hpp"

namespace {

using namespace kelvane::hcl;

void Require(bool ok) {
  if (!ok) std::abort();
}

// Tokens cover the input in order and each token's range matches its bytes.
void CheckTokens(std::string_view src) {
  const LexResult lexed = LexConfig(src, FileName("fuzz.hcl"));
  Require(!lexed.tokens.empty() && lexed.tokens.back().type == TokenType::kEOF);
  int last_end = 0;
  for (const Token& t : lexed.tokens) {
    const Range& r = t.range;
    Require(r.start.byte >= last_end);
    Require(r.end.byte - r.start.byte == static_cast<int>(t.bytes.size()));
    Require(src.substr(static_cast<std::size_t>(r.start.byte), t.bytes.size()) == t.bytes);
    Require(r.end.line > r.start.line ||
            (r.end.line == r.start.line && r.end.column >= r.start.column));
    last_end = r.end.byte;
  }
  Require(lexed.tokens.back().range.end.byte == static_cast<int>(src.size()));
}

void CheckExpr(const File& file, const Expr& expr) {
  Walk(expr, [&file](const Expr& e) {
    Require(file.SourceText(e.range()).has_value());
    return true;
  });
  (void)Variables(expr);
}

void CheckBody(const File& file, const Body& body) {
  for (const Attribute& a : body.attributes()) {
    Require(file.SourceText(a.src_range()).has_value());
    CheckExpr(file, *a.expr);
  }
  for (const Block& b : body.blocks()) CheckBody(file, *b.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string src(reinterpret_cast<const char*>(data), size);
  CheckTokens(src);
  const ParseResult parsed = ParseConfig(src, "fuzz.hcl");
  Require(parsed.file && parsed.file->body);
  (void)DumpParseJson(parsed);
  if (!parsed.diagnostics.HasErrors()) CheckBody(*parsed.file, *parsed.file->body);
  const ExprParseResult expr = ParseExpression(src, "fuzz.hcl");
  if (expr.expr && !expr.diagnostics.HasErrors()) {
    Walk(*expr.expr, [](const Expr&) { return true; });
  }
  return 0;
}
