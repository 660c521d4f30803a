#pragma once

// Files written whole: created with a given mode, written, and closed with every failure
// reported; what such a file is to hold (bytes, or a copy of a file on disk); and open
// directories in which many such files are created by name.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::base {

// What a file is to hold: bytes held in memory, or the content of the regular file `Source()`,
// which is copied chunk by chunk when the file is written and never held whole. A view: the
// bytes and the source's path must outlive it.
class FileContent {
 public:
  FileContent(std::string_view bytes) : bytes_(bytes) {}    // NOLINT: a text is content
  FileContent(const char* bytes) : bytes_(bytes) {}         // NOLINT
  FileContent(const std::string& bytes) : bytes_(bytes) {}  // NOLINT
  // The content of the file at `source` (links followed; anything but a regular file fails
  // when it is read, as OpenRegularFile says).
  static FileContent CopyOf(std::string_view source) {
    FileContent content{std::string_view()};
    content.source_ = source;
    return content;
  }

  bool IsCopy() const { return !source_.empty(); }
  std::string_view Bytes() const { return bytes_; }
  std::string_view Source() const { return source_; }

 private:
  std::string_view bytes_;
  std::string_view source_;
};

// A file opened for writing that is closed when it goes out of scope. Close() reports the
// close failure (which may mean that written data were lost); the destructor ignores it.
class OutputFile {
 public:
  // Creates or truncates `path` with `mode` (before the file-creation mask).
  static Result<OutputFile> Create(const std::filesystem::path& path, unsigned mode = 0666);

  // Writes all of `data`, retrying short writes.
  Result<void> Write(std::string_view data);
  // Copies everything from the open descriptor `fd`, from its current position to its end, in
  // chunks (ReadChunks, base/read_file.hpp: the first interrupt stops it). A failed or
  // interrupted read names `from`, a failed write this file.
  Result<void> CopyFrom(int fd, std::string_view from);
  // Writes `content`: its bytes, or a copy of its source file, opened as OpenRegularFile does.
  Result<void> WriteContent(const FileContent& content);
  Result<void> Close();
  // The path the file was created at.
  const std::string& Path() const { return path_; }

 private:
  friend class OutputDirectory;
  OutputFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;  // for messages only
};

// An open directory in which entries are created by name, so that writing many files into one
// directory does not resolve its whole path again for each of them. Closed when it goes out of
// scope. Names must be single path elements.
class OutputDirectory {
 public:
  // Opens the existing directory `path`.
  static Result<OutputDirectory> Open(const std::filesystem::path& path);

  // The directory's path, as given to Open and joined with "/" below it.
  const std::string& Path() const { return path_; }
  // The path of the entry `name` of this directory.
  std::string PathOf(std::string_view name) const;

  // Creates the directory `name` here with mode 0755 (before the file-creation mask), or takes
  // the one that is there, and opens it. Fails like CreateDirectories. A directory made here is
  // reached through this one's handle (saving an open and a close for each of many small
  // directories), so the result must not outlive this directory.
  Result<OutputDirectory> CreateSubdirectory(std::string_view name) const;
  // Creates or truncates the file `name` here, like OutputFile::Create.
  Result<OutputFile> CreateFile(std::string_view name, unsigned mode = 0666) const;

 private:
  // A directory with a handle of its own.
  OutputDirectory(UniqueFd fd, std::string path)
      : own_(std::move(fd)), fd_(own_.Get()), path_(std::move(path)) {}
  // A directory reached as `prefix` through its parent's handle `fd`.
  OutputDirectory(int fd, std::string path, std::string prefix)
      : fd_(fd), path_(std::move(path)), prefix_(std::move(prefix)) {}
  // The name of entry `name` relative to fd_.
  std::string Entry(std::string_view name) const;

  UniqueFd own_;  // this directory's own handle, if it has one
  int fd_ = -1;   // own_, or the parent's handle
  std::string path_;
  std::string prefix_;  // "" or "dir/": where this directory lies below fd_
};

}  // namespace kelvane::base
