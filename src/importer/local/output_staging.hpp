#pragma once

// The output of one local import, built aside and put in place whole.
//
// Begin opens the output directory's parent once and does everything after it relative to that
// descriptor (never through the path again, never following a link): it takes the output
// directory's lock (a second import into the same directory fails at once instead of writing
// into the same files), finishes what a killed run left beside the output directory, and makes
// a staging directory there, marked as an unfinished output. The steps write into the staging
// directory; Commit writes the output marker (output_files.hpp), which lists what the import
// wrote, flushes the whole new output to disk, checks the output directory once more
// (CheckReplaceable), swaps the staging directory with it in one rename, flushes the parent
// directory and removes the previous output. Until then the previous output stays exactly as it
// was: a failed or interrupted run removes only its staging directory (when the OutputStaging
// goes away) and leaves the previous output untouched.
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
// A next run removes such a directory only when it is empty or carries a whole output marker
// (finished or unfinished); any other is left, with a warning.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/lock_file.hpp"

namespace kelvane::importer::local {

class OutputStaging {
 public:
  // `out` is the absolute path of the output directory, without links (base::ResolvePath); its
  // parent must exist. When `keep_existing` is set, the staging directory starts as a copy of
  // the existing output, if there is one.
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

  // Writes the output marker into the staging directory, flushes it to disk and puts it in
  // place of the output directory. After a failure the previous output is in place as it was.
  Result<void> Commit();

  // Test seam: `hook` runs in Commit once the new output is whole and flushed, immediately
  // before the output directory is checked once more and swapped. Empty to stop.
  static void SetBeforeSwapHookForTesting(std::function<void()> hook);

 private:
  OutputStaging(std::filesystem::path out, base::UniqueFd parent, base::LockFile lock);

  // A hidden name beside the output directory: ".OUT.kelvane-KIND".
  std::string NameBeside(std::string_view kind) const;
  std::filesystem::path ShownBeside(const std::string& name) const;
  Result<bool> HealInterruptedSwap();
  void RemoveStaleStagingDirectories();
  std::vector<std::string> LeftoversBeside(std::string_view kind) const;
  bool IsRecognised(const std::string& name) const;
  bool CarriesFinishedMarker(const std::string& name) const;
  Result<void> CheckParentInPlace() const;
  Result<void> Swap();
  void RemovePrevious(const std::string& name);

  std::filesystem::path out_;
  std::string out_name_;
  base::UniqueFd parent_;  // the output directory's parent, held for the whole run
  std::filesystem::path staging_;
  std::string staging_name_;
  base::LockFile lock_;
  bool healed_ = false;
  bool committed_ = false;
};

}  // namespace kelvane::importer::local
