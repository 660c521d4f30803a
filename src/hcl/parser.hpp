#pragma once

// Parsing HCL native syntax, and a cache of parsed files by name.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/ast.hpp"
#include "hcl/diagnostics.hpp"
#include "hcl/pos.hpp"

namespace kelvane::hcl {

struct ParseResult {
  std::shared_ptr<const File> file;  // always set, also when there are errors (partial tree)
  Diagnostics diagnostics;
};

// Parses a configuration file (a body of attributes and blocks). `filename` names the file in
// ranges and diagnostics; positions start at `start`. Never throws; syntax errors are
// diagnostics (errors about invalid characters first, then syntax errors in source order, then
// numbers whose exponent is beyond what a Number holds), and the tree holds what could be
// parsed. The tree and its diagnostics match those of the reference HCL implementation
// (hashicorp/hcl v2 hclsyntax), with these differences: nesting deeper than a few hundred
// levels, and chains of more than 1024 left-associated operations (a + b + ...), are "Nesting
// too deep" errors, which protect the stack of every later tree walk; text in strings and
// heredocs that has the shape of a UTF-8 character but encodes none is refused, so that no value
// holds it; and a byte that is not UTF-8 is reported as such where the reference reads it into a
// name (or counts it into a column) together with the bytes after it.
ParseResult ParseConfig(std::string bytes, std::string_view filename, Pos start = {});

// Parses a lone expression (e.g. `var.a + 1`); trailing newlines are allowed.
struct ExprParseResult {
  ExprPtr expr = nullptr;  // null only when nothing could be parsed; valid while `file` lives
  Diagnostics diagnostics;
  // Owns the expression's tree and its source (file->bytes, which the ranges point into); it
  // has no body.
  std::shared_ptr<const File> file;
};
ExprParseResult ParseExpression(std::string bytes, std::string_view filename, Pos start = {});

// A cache of parsed files keyed by file name. Parsing a name that is already cached returns the
// earlier parse (with its diagnostics) and reads nothing. Not safe for use from several threads
// at once; the parsed files it hands out are.
class FileCache {
 public:
  // Reads and parses the file at `path` (the name is the path as given). A file that cannot be
  // read gives a "Failed to read file" error that names the cause and is not cached.
  ParseResult ParseFile(const std::string& path);
  // Parses `bytes` under `name`.
  ParseResult ParseBytes(std::string bytes, const std::string& name);
  // Reads and parses every file of `paths` that is not cached yet, several at once, and caches
  // each as ParseFile would (a file that cannot be read is left out, for ParseFile to report).
  // The cache then holds exactly what calling ParseFile on each path in turn would have made.
  void ParseFiles(const std::vector<std::string>& paths);

  // The parse of `name`, or nullptr.
  std::shared_ptr<const File> Find(std::string_view name) const;
  // The cached file whose name is the range's and whose body range overlaps it, or nullptr.
  std::shared_ptr<const File> FindByRange(const Range& range) const;
  // The source text of `range` from the cached file of its name; nullopt when the file is not
  // cached or the range lies outside its bytes.
  std::optional<std::string_view> SourceText(const Range& range) const;

  // Every cached file by name.
  const std::map<std::string, ParseResult, std::less<>>& files() const { return files_; }

 private:
  std::map<std::string, ParseResult, std::less<>> files_;
};

}  // namespace kelvane::hcl
