#pragma once

// Locates the shared corpus and golden data that sit beside the repository. Tests that need it
// call KELVANE_REQUIRE_SHARED() first, which skips them with a clear message when it is absent.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace kelvane::testing {

inline std::filesystem::path SharedDir() { return std::filesystem::path(KELVANE_SHARED_DIR); }
inline std::filesystem::path CorpusDir() { return SharedDir() / "corpus"; }
inline std::filesystem::path ConformanceDir() { return SharedDir() / "hcl-conformance"; }
inline bool HaveSharedData() { return std::filesystem::is_directory(CorpusDir()); }

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kelvane::testing

#define KELVANE_REQUIRE_SHARED()                                                          \
  do {                                                                                    \
    if (!::kelvane::testing::HaveSharedData())                                            \
      GTEST_SKIP() << "shared corpus not found at " << ::kelvane::testing::SharedDir()    \
                   << " (clone outside the build setting)";                               \
  } while (0)
