#pragma once

// The output of one local import, built aside and put in place whole.
//
// Begin takes the output directory's lock (a second import into the same directory fails at
// once instead of writing into the same files), finishes what a killed run left beside the
// output directory, and makes an empty staging directory there. The steps write into the
// staging directory; Commit writes the output marker (output_files.hpp) into it, last, swaps it
// with the output directory in one rename and removes the previous output. Until then the
// previous output stays exactly as it was: a failed or interrupted run removes only its staging
// directory (when the OutputStaging goes away) and leaves the previous output untouched.
//
// Names beside the output directory OUT, all removed again by the run that made them:
//   .OUT.kelvane-lock              the lock file, held (base::LockFile) for the whole run
//   .OUT.kelvane-staging-XXXXXX    the staging directory (one left by a killed run is removed
//                                  by the next run into OUT)
//   .OUT.kelvane-previous-XXXXXX   the previous output, only while it is swapped out on file
//                                  systems without an atomic exchange; a run killed in the
//                                  middle of that swap leaves it, and the next run into OUT
//                                  puts it back, or keeps the killed run's output when that is
//                                  whole and removes it (and says which)

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "base/lock_file.hpp"

namespace kelvane::importer::local {

class OutputStaging {
 public:
  // `out` is the absolute path of the output directory; its parent is created when missing.
  // When `keep_existing` is set, the staging directory starts as a copy of the existing output,
  // if there is one (its marker left out).
  static Result<std::unique_ptr<OutputStaging>> Begin(const std::filesystem::path& out,
                                                      bool keep_existing);

  OutputStaging(const OutputStaging&) = delete;
  OutputStaging& operator=(const OutputStaging&) = delete;
  // Removes the staging directory unless it was committed, and releases the lock.
  ~OutputStaging();

  // Where the steps write.
  const std::filesystem::path& Path() const { return staging_; }
  // Whether Begin put an output back in place of a missing output directory (finishing the
  // swap of a killed run): the directory then holds what it did not hold before.
  bool Healed() const { return healed_; }

  // Writes the output marker into the staging directory and puts it in place of the output
  // directory. After a failure the previous output is in place as it was.
  Result<void> Commit();

 private:
  OutputStaging(std::filesystem::path out, base::LockFile lock)
      : out_(std::move(out)), lock_(std::move(lock)) {}

  std::filesystem::path out_;
  std::filesystem::path staging_;
  base::LockFile lock_;
  bool healed_ = false;
  bool committed_ = false;
};

}  // namespace kelvane::importer::local
