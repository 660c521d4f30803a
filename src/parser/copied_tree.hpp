#pragma once

// The one rule for every tree whose files an import copies: a local module's directory (and
// the directories outside it that its calls reach), the env/ directory and the include
// sub-directories. Regular files and directories are taken. A symbolic link is followed only
// where its target stays inside the source directory (or inside the copied directory itself,
// which a module directory outside the source directory is); everything else (a link that
// leads out, a dangling link, a loop, a FIFO, a socket, a device) is skipped with one warning
// that names it. So the local output and the platform's archives hold the same files, and
// nothing outside what the user gave is ever copied. Entries named on the command line are
// checked on their own (scan.hpp) and keep their refusals.

#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::parser {

// What the rule makes of one entry.
struct CopiedEntry {
  enum Kind { kFile, kDirectory, kSkipped };
  Kind kind = kSkipped;
  // kFile and kDirectory: the entry's own path, or the target of a followed link (its real
  // path), which is what is read.
  std::string target;
  // kSkipped: why, as the warning says it ("a dangling symbolic link").
  std::string reason;
};

// An entry met by a walk.
struct CopiedTreeEntry {
  std::string path;    // the walked directory joined with the names below it
  std::string rel;     // the names below the walked directory, "/"-separated
  std::string name;    // the last element
  std::string target;  // what is read: see CopiedEntry
  bool is_dir = false;
};

class CopyRule {
 public:
  // Links must stay inside one of `roots` (existing directories, resolved here).
  static Result<CopyRule> Inside(const std::vector<std::string>& roots);

  // What the entry `path` (not followed) is under the rule. Fails only where the entry cannot
  // be examined (a failed lstat, a link that cannot be resolved for another reason than a
  // missing target or a loop).
  Result<CopiedEntry> Classify(const std::string& path) const;

  // Visits everything below the directory `dir` (followed), the entries of each directory in
  // byte order of their names: files and directories as the rule takes them, directories
  // before what they hold; each skipped entry, and each link to a directory that holds it (a
  // loop), is logged with the one warning and left out. A failure returned by `visit` stops the
  // walk and is returned, except base::SkipDir(), which leaves the visited directory's entries
  // out. A directory that cannot be read fails the walk; so does an interrupt.
  using Visitor = std::function<Result<void>(const CopiedTreeEntry&)>;
  Result<void> Walk(const Context& ctx, const std::string& dir, const Visitor& visit) const;

 private:
  explicit CopyRule(std::vector<std::string> real_roots) : real_roots_(std::move(real_roots)) {}

  Result<void> WalkBelow(const Context& ctx, const std::string& dir, const std::string& real_dir,
                         const std::string& rel, const Visitor& visit) const;

  std::vector<std::string> real_roots_;
};

// The one warning of a skipped entry: "Skipping file that is not copied", with the entry's path
// and the reason.
void WarnSkipped(const Context& ctx, const std::string& path, const std::string& reason);

}  // namespace kelvane::parser
