#pragma once

// A local module directory as one self-contained tree of files.
//
// A module's own module calls may reach directories outside it ("../_user_data", an absolute
// path); copied on its own, the module would call directories that are not there. Such
// directories are carried along under "external_modules/<name>/" of the module, found by
// following the local calls of every module the module uses (its own directory's ".tf" files,
// then those of each called directory, recursively), and every call that reaches one is
// rewritten to its new place. Calls that stay inside one copied directory keep their text.

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kelvane::transformer {

struct ModuleTreeDir {
  std::string path;    // absolute and clean
  std::string placed;  // relative to the module's root; "" for the module's own directory
};

// The module's own directory first, then each directory outside it that its calls reach, in
// the order they are found. Fails when a ".tf" file of a used module cannot be read or parsed.
Result<std::vector<ModuleTreeDir>> ModuleTreeDirs(const std::string& dir);

struct ModuleTreeFiles {
  std::vector<ModuleTreeDir> dirs;           // as ModuleTreeDirs gives them
  std::map<std::string, std::string> files;  // placed relative path -> bytes
};

// Every regular file of those directories (each walked in byte order) under its placed
// relative path, with the rewritten calls.
Result<ModuleTreeFiles> ReadModuleTree(const std::string& dir);

}  // namespace kelvane::transformer
