#pragma once

// The results of the root-file steps: each holds one open temporary file (TempFile) or none.
// None means the step had nothing to write and the importer skips that file. The receiver
// uses the file in place through GetFile().
//
//   record               step function                file pattern
//   Variables            VariablesTransformer         "variables-block-*.tf"
//   LocalsBlock          LocalsBlockTransformer       "locals-block-*.tf"
//   MovedBlock           MovedBlockTransformer        "moved-block-*.tf"
//   Outputs              OutputsTransformer           "output-*.tf"
//   ProviderFile         ProviderFileTransformer      "provider-block-*.tf"
//   TerraformBlocksFile  TerraformBlocksTransformer   "terraform-block-*.tf"
//
// ExtraFiles holds the include files of the configuration, opened for reading and keyed by
// their path relative to the source directory; the receiver owns and closes them.

#include <optional>
#include <string_view>

#include "base/temp_file.hpp"
#include "parser/extra_files.hpp"

namespace kelvane::transformer {

inline constexpr std::string_view kVariablesFilePattern = "variables-block-*.tf";
inline constexpr std::string_view kLocalsFilePattern = "locals-block-*.tf";
inline constexpr std::string_view kMovedBlockFilePattern = "moved-block-*.tf";
inline constexpr std::string_view kOutputsFilePattern = "output-*.tf";
inline constexpr std::string_view kProviderFilePattern = "provider-block-*.tf";
inline constexpr std::string_view kTerraformBlocksFilePattern = "terraform-block-*.tf";

class GeneratedFile {
 public:
  GeneratedFile() = default;
  explicit GeneratedFile(base::TempFile file) : file_(std::move(file)) {}

  // The open file, or nullptr when the step had nothing to write.
  base::TempFile* GetFile() { return file_ ? &*file_ : nullptr; }
  const base::TempFile* GetFile() const { return file_ ? &*file_ : nullptr; }

 private:
  std::optional<base::TempFile> file_;
};

struct Variables : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};
struct LocalsBlock : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};
struct MovedBlock : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};
struct Outputs : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};
struct ProviderFile : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};
struct TerraformBlocksFile : GeneratedFile {
  using GeneratedFile::GeneratedFile;
};

struct ExtraFiles {
  parser::ExtraFileMap Files;
};

}  // namespace kelvane::transformer
