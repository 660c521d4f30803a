#include "transformer/local_module.hpp"

#include "base/paths.hpp"
#include "transformer/module_tree.hpp"
#include "utils/zip.hpp"

namespace kelvane::transformer {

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

Result<std::string> LocalModule::Base64EncodedBlob() const {
  utils::FileMap files;
  for (const auto& [path, bytes] : RelPathToFileBuffers()) files.emplace(path, std::string(bytes));
  auto blob = utils::Base64EncodedZip(files);
  if (!blob)
    return FailWrap(std::move(blob).error(), "failed to base64 encode zip for block {}", name_);
  return blob;
}

Result<std::vector<std::string>> LocalModule::ImportModuleFilesFromDir(const std::string& dir,
                                                                       std::string_view prefix) {
  KELVANE_TRY(ModuleTreeFiles tree, ReadModuleTree(dir));
  for (auto& [rel, bytes] : tree.files) {
    AddExtraFile(prefix.empty() ? rel : base::paths::Join({prefix, rel}), std::move(bytes));
  }
  std::vector<std::string> carried;
  for (std::size_t i = 1; i < tree.dirs.size(); ++i) carried.push_back(tree.dirs[i].path);
  return carried;
}

}  // namespace kelvane::transformer
