#include "transformer/local_module.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kelvane::transformer {
namespace {

namespace fs = std::filesystem;

Result<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open {}: cannot read file", path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return Fail("read {}: i/o error", path.string());
  return std::move(out).str();
}

// Every entry below `dir` that is not a directory, sorted by its relative path.
Result<std::vector<fs::path>> ListFilesSorted(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return Fail("walk {}: {}", dir.string(), ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("walk {}: {}", dir.string(), ec.message());
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    files.push_back(it->path());
  }
  if (ec) return Fail("walk {}: {}", dir.string(), ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void LocalModule::AddExtraFile(std::string rel_path, std::string bytes) {
  extra_files_.insert_or_assign(std::move(rel_path), std::move(bytes));
}

std::map<std::string, std::string_view> LocalModule::RelPathToFileBuffers() const {
  std::map<std::string, std::string_view> files;
  for (const auto& [path, bytes] : extra_files_) files.emplace(path, bytes);
  const std::pair<std::string_view, const std::string*> generated[] = {
      {kMainTFFileName, &main_tf_},
      {kVariablesTFFileName, &variables_tf_},
      {kOutputsTFFileName, &outputs_tf_},
  };
  for (const auto& [name, buffer] : generated) {
    if (!buffer->empty()) files.insert_or_assign(std::string(name), std::string_view(*buffer));
  }
  return files;
}

Result<void> LocalModule::ImportModuleFilesFromDir(const std::string& dir,
                                                   std::string_view prefix) {
  const fs::path root(dir);
  KELVANE_TRY(auto files, ListFilesSorted(root));
  for (const auto& file : files) {
    std::error_code ec;
    const fs::path rel = fs::relative(file, root, ec);
    if (ec || rel.empty())
      return Fail("relative path of {} to {}: {}", file.string(), dir, ec.message());
    KELVANE_TRY(auto bytes, ReadWholeFile(file));
    std::string key = rel.generic_string();
    if (!prefix.empty()) key = std::string(prefix) + "/" + key;
    AddExtraFile(std::move(key), std::move(bytes));
  }
  return {};
}

}  // namespace kelvane::transformer
