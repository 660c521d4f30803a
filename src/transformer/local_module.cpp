/*
 * Collects a module's files in memory and hands them out as one map from relative path to content,
 * which is also what gets packed into the Base64 ZIP. Files added by hand or imported from a
 * directory share one map, where a later entry replaces an earlier one of the same path; the
 * generated buffers join only when the full map is built.
 */
#include "transformer/local_module.hpp"

#include "base/paths.hpp"
#include "transformer/module_tree.hpp"
#include "utils/zip.hpp"

namespace kelvane::transformer {

void LocalModule::AddExtraFile(std::string rel_path, std::string bytes) {
  extra_files_.insert_or_assign(std::move(rel_path), ModuleFile{std::move(bytes), {}});
}

void LocalModule::AddFileCopy(std::string rel_path, std::string source) {
  extra_files_.insert_or_assign(std::move(rel_path), ModuleFile{{}, std::move(source)});
}

std::map<std::string, base::FileContent> LocalModule::RelPathToFiles() const {
  std::map<std::string, base::FileContent> files;
  for (const auto& [path, file] : extra_files_) files.emplace(path, file.Content());
  const std::pair<std::string_view, const std::string*> generated[] = {
      {kMainTFFileName, &main_tf_},
      {kVariablesTFFileName, &variables_tf_},
      {kOutputsTFFileName, &outputs_tf_},
  };
  // An empty buffer is skipped, so an imported "main.tf" survives in a module that generated none.
  for (const auto& [name, buffer] : generated) {
    if (!buffer->empty()) files.insert_or_assign(std::string(name), base::FileContent(*buffer));
  }
  return files;
}

Result<std::string> LocalModule::Base64EncodedBlob() const {
  auto blob = utils::Base64EncodedZip(RelPathToFiles());
  if (!blob)
    return FailWrap(std::move(blob).error(), "failed to base64 encode zip for block {}", name_);
  return blob;
}

Result<std::vector<std::string>> LocalModule::ImportModuleFilesFromDir(
    const Context& ctx, const std::string& dir, const std::string& source_dir,
    std::string_view prefix) {
  KELVANE_TRY(ModuleTreeFiles tree, ReadModuleTree(ctx, dir, source_dir));
  for (auto& [rel, file] : tree.files) {
    // With the prefix "module", "main.tf" becomes "module/main.tf" and cannot collide with the
    // generated one.
    extra_files_.insert_or_assign(prefix.empty() ? rel : base::paths::Join({prefix, rel}),
                                  std::move(file));
  }
  std::vector<std::string> carried;
  // Starts at 1 because the first entry is `dir` itself, not a carried directory.
  for (std::size_t i = 1; i < tree.dirs.size(); ++i) carried.push_back(tree.dirs[i].path);
  return carried;
}

}  // namespace kelvane::transformer
