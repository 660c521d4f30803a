#pragma once

// The output of one local import, built aside and put in place whole.
//
// Begin takes the output directory's lock (a second import into the same directory fails at
// once instead of writing into the same files) and makes an empty staging directory beside the
// output directory. The steps write into the staging directory; Commit swaps it with the
// output directory in one rename and removes the previous output. Until then the previous
// output stays exactly as it was: a failed or interrupted run removes only its staging
// directory (when the OutputStaging goes away) and leaves the previous output untouched.
//
// Names beside the output directory OUT, all removed again by the run that made them:
//   .OUT.kelvane-lock              the lock file, held (base::LockFile) for the whole run
//   .OUT.kelvane-staging-XXXXXX    the staging directory (one left by a killed run is removed
//                                  by the next run into OUT)
//   .OUT.kelvane-previous-XXXXXX   the previous output, only while it is swapped out on file
//                                  systems without an atomic exchange

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "base/lock_file.hpp"

namespace kelvane::importer::local {

class OutputStaging {
 public:
  // `out` is the absolute path of the output directory; its parent is created when missing.
  // When `keep_existing` is set, the staging directory starts as a copy of the existing output.
  static Result<std::unique_ptr<OutputStaging>> Begin(const std::filesystem::path& out,
                                                      bool keep_existing);

  OutputStaging(const OutputStaging&) = delete;
  OutputStaging& operator=(const OutputStaging&) = delete;
  // Removes the staging directory unless it was committed, and releases the lock.
  ~OutputStaging();

  // Where the steps write.
  const std::filesystem::path& Path() const { return staging_; }

  // Puts the staging directory in place of the output directory. After a failure the previous
  // output is in place as it was.
  Result<void> Commit();

 private:
  OutputStaging(std::filesystem::path out, base::LockFile lock)
      : out_(std::move(out)), lock_(std::move(lock)) {}

  std::filesystem::path out_;
  std::filesystem::path staging_;
  base::LockFile lock_;
  bool committed_ = false;
};

}  // namespace kelvane::importer::local
