#pragma once

// A snapshot of a directory tree, to show that a run left it as it was.

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/shared_data.hpp"

namespace kelvane::testing {

// Every entry below `dir` (not following links): relative path to its bytes, "<dir>",
// "<link> target" or "<other>".
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      out[rel] = "<link> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[rel] = "<dir>";
    } else if (entry.is_regular_file()) {
      out[rel] = ReadFileBytes(entry.path());
    } else {
      out[rel] = "<other>";
    }
  }
  return out;
}

}  // namespace kelvane::testing
