#pragma once

// File: an open file handed to an operation (a multipart part) or returned by one (a file
// result), together with the name it was opened under.
//
//   KELVANE_TRY(runtime::File vars, runtime::OsFile::Open("/tmp/x/variables.tf"));
//   api.CreateTFVariables(ctx, topology_id).Hcl(vars).Execute();  // reads and closes it
//
// Shared: a builder and its copies hold the same handle, which the first run of the operation
// reads from its current position to its end and closes.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kelvane::client::runtime {

class OsFile {
 public:
  // Opens `path` for reading; the error reads "open <path>: <reason>".
  static Result<std::shared_ptr<OsFile>> Open(std::string path);
  // Takes ownership of an open descriptor, known by `name`.
  static std::shared_ptr<OsFile> Adopt(int fd, std::string name);
  // A new file in the temporary directory ($TMPDIR, else /tmp) named `prefix` followed by a
  // random number, created exclusively (base::CreateUniqueFile) with mode 0600 and open for
  // reading and writing.
  static Result<std::shared_ptr<OsFile>> CreateTemp(std::string_view prefix);

  const std::string& Name() const { return name_; }
  int Fd() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.Valid(); }

  // Everything from the current position to the end. Fails for a closed file or a read error.
  Result<std::string> ReadRest();
  Result<void> WriteAll(std::string_view bytes);
  Result<void> Rewind();
  // Closes the descriptor (idempotent); the file stays on disk.
  Result<void> Close();

 private:
  OsFile(base::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  base::UniqueFd fd_;
  std::string name_;
};

using File = std::shared_ptr<OsFile>;

}  // namespace kelvane::client::runtime
