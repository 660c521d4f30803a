#pragma once

// Extra files: files the user asked to carry along unchanged (include files and every file
// below the include sub-directories), opened for reading and keyed by their path relative to
// the source directory. The receiver owns the opened files; each closes itself when destroyed.

#include <map>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/output_file.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::parser {

struct DirScanner;

class ExtraFile {
 public:
  // Opens `path` for reading (never blocking on special files).
  static Result<ExtraFile> Open(std::string path);

  // The path the file was opened from.
  const std::string& Name() const { return path_; }
  bool IsOpen() const { return fd_.Valid(); }
  // Everything from the current position to the end.
  Result<std::string> ReadAll();
  // Copies everything from the current position to the end into `out`, chunk by chunk
  // (OutputFile::CopyFrom).
  Result<void> CopyTo(base::OutputFile& out);
  // Closing twice is no failure.
  Result<void> Close();

 private:
  ExtraFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  base::UniqueFd fd_;
};

// Relative path ("/" separated, may not leave the source directory) to opened file.
using ExtraFileMap = std::map<std::string, ExtraFile>;

// Opens the validated include files and every file below the validated include
// sub-directories, anew on every call. What lies below a sub-directory is taken by the rule of
// every copied tree (copied_tree.hpp). On failure every file opened so far is closed.
Result<ExtraFileMap> OpenExtraFiles(const Context& ctx, const DirScanner& scanner);

}  // namespace kelvane::parser
