#pragma once

// Rewriting whole references in HCL source text.
//
// A reference such as aws_iam_role.app, data.aws_ami.ubuntu, module.vpc or local.name is
// rewritten only where it stands as the start of a traversal in an expression: the source is
// lexed, so text inside string literals, heredoc literals and comments is never touched, and a
// longer name (aws_iam_role.app_task) or a longer path (data.aws_iam_role.app) does not
// match. Attribute access behind the reference stays (aws_iam_role.app.arn keeps ".arn").
//
// Edits are collected against the original text and applied in one pass, so one replacement
// can never be matched again by a later one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvane::transformer {

// Replace the bytes [begin, end) of the original text by `text`.
struct TextEdit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

// Applies edits to `text`. Edits must not overlap partially; an edit that lies inside another
// (a reference inside a removed attribute) is dropped in favour of the enclosing one.
std::string ApplyEdits(std::string_view text, std::vector<TextEdit> edits);

// One reference to rewrite: the dot-separated names of its text ("aws_vpc.main" is
// {"aws_vpc", "main"}) and what replaces them.
struct ReferenceRewrite {
  std::vector<std::string> parts;
  std::string replacement;
};

// Splits a reference text at its dots.
ReferenceRewrite MakeReferenceRewrite(std::string_view reference_text, std::string replacement);

struct ReferenceEdits {
  std::vector<TextEdit> edits;
  // The index into the rewrites of each edit.
  std::vector<std::size_t> rewrite_of_edit;
  // used[i] is true when rewrites[i] matched at least once.
  std::vector<bool> used;
};

// The edits that rewrite every whole reference of `rewrites` in `source`, a configuration text
// (a block or a file). Fails when the text does not lex.
Result<ReferenceEdits> FindReferenceEdits(std::string_view source,
                                          const std::vector<ReferenceRewrite>& rewrites);

// The same for a text in template form (the text of a module input: literal text with "${...}"
// interpolations and "%{...}" directives).
Result<ReferenceEdits> FindTemplateReferenceEdits(std::string_view template_text,
                                                  const std::vector<ReferenceRewrite>& rewrites);

// Convenience: `source` with every whole reference rewritten.
Result<std::string> RewriteReferences(std::string_view source,
                                      const std::vector<ReferenceRewrite>& rewrites);
Result<std::string> RewriteTemplateReferences(std::string_view template_text,
                                              const std::vector<ReferenceRewrite>& rewrites);

}  // namespace kelvane::transformer
