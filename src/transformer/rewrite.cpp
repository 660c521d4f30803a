#include "transformer/rewrite.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "hcl/lexer.hpp"

namespace kelvane::transformer {
namespace {

using hcl::Token;
using hcl::TokenType;

// The number of tokens that `rewrite` spans when it matches at tokens[i], or 0. A match starts
// at a name that is not itself behind a dot (so it is the root of a traversal) and continues
// with ". name" for every further part.
std::size_t MatchAt(const std::vector<Token>& tokens, std::size_t i,
                    const ReferenceRewrite& rewrite) {
  if (rewrite.parts.empty()) return 0;
  if (i > 0 && tokens[i - 1].type == TokenType::kDot) return 0;
  std::size_t t = i;
  for (std::size_t p = 0; p < rewrite.parts.size(); ++p) {
    if (p > 0) {
      if (t >= tokens.size() || tokens[t].type != TokenType::kDot) return 0;
      ++t;
    }
    if (t >= tokens.size() || tokens[t].type != TokenType::kIdent ||
        tokens[t].bytes != rewrite.parts[p]) {
      return 0;
    }
    ++t;
  }
  return t - i;
}

// Edits for the tokens of a lexed text; token offsets minus `offset` index the caller's text,
// and only matches inside [0, length) of it count.
ReferenceEdits EditsFromTokens(const std::vector<Token>& tokens,
                               const std::vector<ReferenceRewrite>& rewrites, int offset,
                               std::size_t length) {
  ReferenceEdits out;
  out.used.assign(rewrites.size(), false);
  // Most texts use each rewrite about once.
  out.edits.reserve(rewrites.size());
  out.rewrite_of_edit.reserve(rewrites.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].type != TokenType::kIdent) continue;
    std::size_t best = 0, best_len = 0;
    for (std::size_t r = 0; r < rewrites.size(); ++r) {
      const std::size_t len = MatchAt(tokens, i, rewrites[r]);
      if (len > best_len) best = r, best_len = len;
    }
    if (best_len == 0) continue;
    const int begin = tokens[i].range.start.byte - offset;
    const int end = tokens[i + best_len - 1].range.end.byte - offset;
    if (begin < 0 || static_cast<std::size_t>(end) > length) continue;
    out.edits.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end),
                         rewrites[best].replacement});
    out.rewrite_of_edit.push_back(best);
    out.used[best] = true;
    i += best_len - 1;
  }
  return out;
}

// The tokens of `source`, as LexConfig gives them, in a buffer that every call reuses: rewrites
// lex one block or value after another, and a fresh vector each time costs more than the
// lexing of a short text. Valid until the next call; `diagnostics` receives the lexer's.
const std::vector<Token>& LexReusing(std::string_view source, hcl::Diagnostics& diagnostics) {
  static const hcl::FileName kFileName("<rewrite>");
  thread_local std::vector<Token> tokens;
  tokens.clear();
  diagnostics = hcl::LexConfigInto(source, kFileName, tokens);
  return tokens;
}

// A heredoc marker that is no line of `text`, so that the heredoc ends where the text ends.
std::string HeredocMarker(std::string_view text) {
  const std::vector<std::string> lines = base::Split(text, "\n");
  std::string marker = "KELVANE_TEMPLATE";
  for (int n = 1;; ++n) {
    const bool clash = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return base::TrimSpace(line) == marker;
    });
    if (!clash) return marker;
    marker = "KELVANE_TEMPLATE_" + std::to_string(n);
  }
}

}  // namespace

std::string ApplyEdits(std::string_view text, std::vector<TextEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const TextEdit& edit : edits) {
    if (edit.begin < pos || edit.end > text.size()) continue;  // inside an earlier edit
    out.append(text.substr(pos, edit.begin - pos));
    out.append(edit.text);
    pos = edit.end;
  }
  out.append(text.substr(pos));
  return out;
}

ReferenceRewrite MakeReferenceRewrite(std::string_view reference_text, std::string replacement) {
  return ReferenceRewrite{base::Split(reference_text, "."), std::move(replacement)};
}

Result<ReferenceEdits> FindReferenceEdits(std::string_view source,
                                          const std::vector<ReferenceRewrite>& rewrites) {
  hcl::Diagnostics diagnostics;
  const std::vector<Token>& tokens = LexReusing(source, diagnostics);
  if (diagnostics.HasErrors()) {
    return Fail("failed to read references: {}", diagnostics.String());
  }
  return EditsFromTokens(tokens, rewrites, 0, source.size());
}

Result<ReferenceEdits> FindTemplateReferenceEdits(std::string_view template_text,
                                                  const std::vector<ReferenceRewrite>& rewrites) {
  // A template is lexed as the body of a heredoc, whose literal text follows the same escape
  // rules ("$${" and "%%{") as the template form of a module input.
  const std::string marker = HeredocMarker(template_text);
  const std::string prefix = "t = <<" + marker + "\n";
  std::string wrapped = prefix;
  wrapped.append(template_text);
  wrapped.append("\n" + marker + "\n");
  hcl::Diagnostics diagnostics;
  const std::vector<Token>& tokens = LexReusing(wrapped, diagnostics);
  if (diagnostics.HasErrors()) {
    return Fail("failed to read references: {}", diagnostics.String());
  }
  return EditsFromTokens(tokens, rewrites, static_cast<int>(prefix.size()), template_text.size());
}

Result<std::string> RewriteReferences(std::string_view source,
                                      const std::vector<ReferenceRewrite>& rewrites) {
  KELVANE_TRY(ReferenceEdits found, FindReferenceEdits(source, rewrites));
  return ApplyEdits(source, std::move(found.edits));
}

Result<std::string> RewriteTemplateReferences(std::string_view template_text,
                                              const std::vector<ReferenceRewrite>& rewrites) {
  KELVANE_TRY(ReferenceEdits found, FindTemplateReferenceEdits(template_text, rewrites));
  return ApplyEdits(template_text, std::move(found.edits));
}

}  // namespace kelvane::transformer
