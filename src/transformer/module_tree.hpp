#pragma once

// A local module directory as one self-contained tree of files.
//
// A module's own module calls may reach directories outside it ("../_user_data", an absolute
// path); copied on its own, the module would call directories that are not there. Such
// directories are carried along under "external_modules/<name>/" of the module, found by
// following the local calls of every module the module uses (its own directory's ".tf" files,
// then those of each called directory, recursively), and every call that reaches one is
// rewritten to its new place. Calls that stay inside one copied directory keep their text.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/output_file.hpp"

namespace kelvane::transformer {

// One file of a module: text held here (a generated file, a ".tf" file with rewritten calls),
// or, when `source` is not empty, a file on disk copied as it is when the module is written or
// packed, never read whole.
struct ModuleFile {
  std::string bytes;
  std::string source;

  base::FileContent Content() const {
    return source.empty() ? base::FileContent(bytes) : base::FileContent::CopyOf(source);
  }
};

struct ModuleTreeDir {
  std::string path;    // absolute and clean
  std::string placed;  // relative to the module's root; "" for the module's own directory
};

// The module's own directory first, then each directory outside it that its calls reach, in
// the order they are found. Every directory is read by the rule of every copied tree
// (parser/copied_tree.hpp), a link having to stay inside `source_dir` (the configuration's
// source directory) or inside the directory it is found in. Fails when a ".tf" file of a used
// module cannot be read or parsed.
Result<std::vector<ModuleTreeDir>> ModuleTreeDirs(const std::string& dir,
                                                  const std::string& source_dir);

struct ModuleTreeFiles {
  std::vector<ModuleTreeDir> dirs;          // as ModuleTreeDirs gives them
  std::map<std::string, ModuleFile> files;  // placed relative path -> file
};

// Every file of those directories (each walked in byte order, by the rule of every copied
// tree, whose warnings go to `ctx`'s logger) under its placed relative path: the ".tf" files
// searched for calls with the rewritten calls, every other file as a copy of the file on disk.
// Entries whose names begin with a dot (.git, .terraform: tool state, never module code) are
// left out at any depth, and so is, in each directory, a directory of the tree inside it, which
// comes along once under its own place. Each ".tf" file that is searched for calls is read
// once: its copy is made from the same bytes.
Result<ModuleTreeFiles> ReadModuleTree(const Context& ctx, const std::string& dir,
                                       const std::string& source_dir);

namespace internal {

// ReadModuleTree that calls `between` after the calls are found and before the files are copied.
Result<ModuleTreeFiles> ReadModuleTree(const Context& ctx, const std::string& dir,
                                       const std::string& source_dir,
                                       const std::function<void()>& between);

}  // namespace internal

}  // namespace kelvane::transformer
