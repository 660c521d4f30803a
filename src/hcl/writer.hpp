#pragma once

// The HCL writer: builds a new configuration file of blocks and attributes and renders it in
// canonical layout.
//
//   hcl::write::File file;
//   hcl::write::Block& block = file.body().AppendBlock("module", {"vpc"});
//   block.body().SetAttributeString("source", "./modules/vpc");
//   block.body().SetAttributeRaw("depends_on", hcl::write::TokensFromSource("[module.a, ]"));
//   file.body().AppendNewline();
//   std::string text = file.Render();
//
// An attribute's expression is a list of tokens (type and bytes; the layout comes from the
// formatter when the file is rendered). Setting an attribute that the body already has replaces
// its expression where it stands; a new attribute goes after everything appended so far.
// Texts that the writer quotes (string values, block labels) are normalised to Unicode NFC and
// escaped so that they read back as the same text: \n, \r, \t, \" and \\; "${" and "%{" doubled
// to "$${" and "%%{"; other non-printable characters as \uNNNN or \UNNNNNNNN (lower-case hex).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "hcl/token.hpp"
#include "hcl/value.hpp"

namespace kelvane::hcl::write {

struct Token {
  TokenType type = TokenType::kInvalid;
  std::string bytes;

  friend bool operator==(const Token&, const Token&) = default;
};
using Tokens = std::vector<Token>;

// The tokens of a value: null, true/false, a number in plain decimal notation, a quoted string,
// a tuple `[a, b]` on one line, an object `{` newline `key = value` per line `}` (keys in byte
// order, bare when they are identifiers, quoted otherwise; `{}` when empty). Fails for a value
// that is (or holds) an unknown.
Result<Tokens> TokensForValue(const Value& value);

// The tokens of an expression's source text, as the lexer reads them (comments and newlines
// included), for setting an attribute to an expression written out as text.
Tokens TokensFromSource(std::string_view source);

// `text` in the spelling the writer gives every text it quotes, before escaping: each byte that
// is not valid UTF-8 replaced by U+FFFD, then Unicode NFC. A name written both through the writer
// and as raw text reads the same in both places only in this spelling.
std::string NormalizeQuotedText(std::string_view text);

// The inside of a quoted string for `text` under the writer's rule (see above), without quotes.
std::string EscapeQuotedText(std::string_view text);

// `text` as a quoted HCL template that keeps its "${...}" and "%{...}" sequences, whose inside
// is expression source written as it is. The literal parts are escaped: \" and \\,
// \n, \r and \t, every other control character, DEL and every byte that is not valid UTF-8 as
// \u00NN, other non-printable characters as \uNNNN or \UNNNNNNNN; everything printable as it
// is. (Go-style \a, \b, \f, \v and \xNN escapes do not exist in HCL, hence \u00NN.)
std::string QuoteTemplateText(std::string_view text);

// True when `text` begins with "${" and the "}" closing that opening is its last character: a
// template that is one whole interpolation. Braces are counted, quotes are not looked into.
bool IsSingleInterpolation(std::string_view text);

// True when `name` is an HCL identifier (a letter or "_", then letters, digits, "_" and "-").
bool IsValidIdentifier(std::string_view name);

class Block;

struct Attribute {
  std::string name;
  Tokens expr;
};

class Body {
 public:
  // A new block at the end of the body; the reference stays valid for the body's life.
  Block& AppendBlock(std::string type, std::vector<std::string> labels);
  void AppendNewline();

  void SetAttributeRaw(std::string_view name, Tokens expr);
  Result<void> SetAttributeValue(std::string_view name, const Value& value);
  void SetAttributeString(std::string_view name, std::string_view text);

  // The attribute of that name, or nullptr.
  const Attribute* FindAttribute(std::string_view name) const;

  struct Newline {};
  using Item = std::variant<Attribute, std::unique_ptr<Block>, Newline>;
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

class Block {
 public:
  Block(std::string type, std::vector<std::string> labels)
      : type_(std::move(type)), labels_(std::move(labels)) {}

  const std::string& type() const { return type_; }
  const std::vector<std::string>& labels() const { return labels_; }
  Body& body() { return body_; }
  const Body& body() const { return body_; }

 private:
  std::string type_;
  std::vector<std::string> labels_;
  Body body_;
};

class File {
 public:
  Body& body() { return body_; }
  const Body& body() const { return body_; }

  // The file's text in canonical layout.
  std::string Render() const;

 private:
  Body body_;
};

}  // namespace kelvane::hcl::write
