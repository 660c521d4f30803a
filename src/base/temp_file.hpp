#pragma once

// TempFile: an open temporary file handed over from a step function to its receiver.
//
// A generated root file is created exclusively, with mode 0600 (before the file-creation mask),
// in the system temporary directory ($TMPDIR, else /tmp), under a name made from a fixed
// pattern whose single "*" is replaced by a random decimal number. The handle is left open and
// positioned at the end of what was written.
//
// Ownership: a TempFile is move-only and owns both the handle and the file on disk. Receivers
// use the file by its path:
//   - MoveTo(dest) renames it into place; afterwards the TempFile owns nothing on disk;
//   - Release() keeps the file on disk and gives up ownership of it;
//   - otherwise the destructor closes the handle and removes the file, so a file that the
//     receiver read by name (or never used) does not linger in the temporary directory.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::base {

// The system temporary directory: $TMPDIR when it is set and not empty, else /tmp.
std::string TempDirectory();

// Makes a new directory "STEM-XXXXXX" in the system temporary directory, as
// CreateUniqueDirectory (base/fs.hpp) does, and returns its path. The caller removes it.
Result<std::filesystem::path> CreateTempDirectory(std::string_view stem);

class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Creates a new file from `pattern` (a base name holding exactly one "*") in the system
  // temporary directory.
  static Result<TempFile> Create(std::string_view pattern);
  // The same in `dir` (tests and callers that need another directory).
  static Result<TempFile> CreateIn(std::string_view dir, std::string_view pattern);

  // The full path; empty after MoveTo or Release, or for a default-constructed TempFile.
  const std::string& Path() const { return path_; }
  // The open descriptor, or -1 once closed.
  int Fd() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.Valid(); }

  // Writes all of `bytes` at the current position (retrying short writes).
  Result<void> Write(std::string_view bytes);
  // Closes the handle; the file stays owned (and is still removed by the destructor).
  Result<void> Close();
  // Renames the file to `destination` (replacing a file there) and gives up ownership of it.
  // The handle is closed. On failure the TempFile still owns the file.
  Result<void> MoveTo(const std::string& destination);
  // Closes the handle, keeps the file on disk and returns its path.
  std::string Release();

 private:
  TempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void Dispose() noexcept;

  std::string path_;
  UniqueFd fd_;
};

}  // namespace kelvane::base
