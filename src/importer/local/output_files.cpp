/*
 * This code decides whether a directory may be taken over as import output, and it writes and
 * reads the marker that records what an import put there. CheckSafeOutputDirectory looks at where
 * the directory lies, then at its name, mounts and ownership, and hands an existing one to
 * CheckReplaceable, which compares its contents with the marker. ListOutputEntries supplies the
 * entries that OutputMarkerText writes and ParseOutputMarker reads back. Both walks go through
 * WalkOutput and spell an entry the same way, relative with a final "/" for directories; if the
 * spellings differed, an import's own files would look foreign.
 */
#include "importer/local/output_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/temp_file.hpp"

namespace kelvane::importer::local {
namespace fs = std::filesystem;

namespace {

// The path as the kernel reads it (base::ResolvePath); lexically cleaned when even that fails.
std::string Resolved(const fs::path& path) {
  if (auto resolved = base::ResolvePath(path.native())) return *std::move(resolved);
  auto absolute = base::paths::Abs(path.native());
  return absolute ? *std::move(absolute) : base::paths::Clean(path.native());
}

// The device and inode of `path` (links followed) and of every directory above the place it
// leads to, up to the root; empty when it cannot be reached. `ids` keeps the directories
// already looked at.
std::vector<base::FileId> IdChain(const fs::path& path,
                                  std::map<std::string, std::optional<base::FileId>>& ids) {
  std::vector<base::FileId> chain;
  auto real = base::RealPath(path.native());
  if (!real) return chain;
  // Starting from the real path makes each parent the directory that really holds the place, not
  // the one holding a link to it. Ids are added from the place upward, the order in which the
  // caller reads the chain.
  for (fs::path at = *real;; at = at.parent_path()) {
    // The entry is made before the lookup, so a failed lookup is remembered as an empty id and not
    // tried again for the next place sharing that directory.
    auto [it, inserted] = ids.try_emplace(at.native());
    if (inserted) {
      if (auto id = base::IdOf(at.native())) it->second = *id;
    }
    if (it->second) chain.push_back(*it->second);
    // The root is its own parent, so without this test the loop would not end.
    if (at == at.root_path() || !at.has_relative_path()) break;
  }
  return chain;
}

// `from` is cut to the size of the list, so a start past the end finds nothing instead of forming
// an invalid iterator.
bool Holds(const std::vector<base::FileId>& ids, const base::FileId& id, size_t from = 0) {
  return std::find(ids.begin() + static_cast<std::ptrdiff_t>(std::min(from, ids.size())), ids.end(),
                   id) != ids.end();
}

// Whether this process may remove and rename what other users own in a sticky directory
// (CAP_FOWNER in its effective set).
bool MayReplaceOthersFiles() {
  // CapEff is a hexadecimal mask in which bit 3 is CAP_FOWNER: a value of 8 shifted right by 3
  // leaves 1, which means yes. If the file cannot be opened or has no such line, being root stands
  // in for the capability.
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return ::geteuid() == 0;
  char line[256];
  unsigned long long caps = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, status) != nullptr) {
    found = std::sscanf(line, "CapEff: %llx", &caps) == 1;
  }
  std::fclose(status);
  constexpr int kCapFowner = 3;
  return found ? (caps >> kCapFowner & 1) != 0 : ::geteuid() == 0;
}

// The names made beside the output directory are its name with this many more bytes:
// ".OUT.kelvane-previous-XXXXXX" the longest.
constexpr size_t kLongestNameBeside =
    std::string_view(".").size() + std::string_view(".kelvane-previous-").size() + 6;

// A name as a marker lists it.
void AppendEscaped(std::string& out, std::string_view name) {
  // The marker holds one name per line, so a line break in a name must be escaped. The backslash
  // is escaped too, or a name containing a backslash and an "n" would read back as one with a line
  // break.
  for (const char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// A listed entry is a relative path of plain elements, a directory with a final "/".
bool IsListedPath(std::string_view entry) {
  if (entry.ends_with('/')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  // The bound is `<=` so that an empty last element is still seen. For "a//" one slash is already
  // gone, leaving "a/": the second round starts at 2, the size, finds an empty element and refuses
  // the entry. A leading "/" fails in the first round.
  for (size_t start = 0; start <= entry.size();) {
    size_t end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    const std::string_view element = entry.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

// Calls `visit(relative path, is_dir)` for every entry below the open directory `dir_fd` in
// marker order; a directory's entries follow it only when `visit` returns true for it.
template <typename Visit>
Result<void> WalkOutput(int dir_fd, const std::string& prefix, std::string_view shown,
                        Visit&& visit) {
  // Subdirectories are opened by name relative to the open parent, so the walk stays in the tree
  // it started in even if a directory above is renamed. `prefix` is empty at the top and ends in
  // "/" below it; `shown` only serves messages. One descriptor stays open per level, and the first
  // error ends the walk, possibly after some entries were visited.
  KELVANE_TRY(const std::vector<base::DirEntryInfo> entries, base::ReadDirEntriesAt(dir_fd, shown));
  for (const base::DirEntryInfo& entry : entries) {
    const std::string rel = prefix + entry.name;
    if (!visit(rel, entry.is_dir) || !entry.is_dir) continue;
    const std::string shown_dir = fmt::format("{}/{}", shown, rel);
    KELVANE_TRY(const base::UniqueFd sub, base::OpenDirectoryAt(dir_fd, entry.name, shown_dir));
    KELVANE_CHECK(WalkOutput(sub.Get(), rel + "/", shown, visit));
  }
  return {};
}

}  // namespace

// More than base::paths::LeadsOut: an absolute name or the directory itself is refused, by name.
Result<fs::path> PathInside(const fs::path& base, std::string_view relative,
                            std::string_view what) {
  const fs::path rel(relative);
  // An absolute name has to be refused here, because joining it with `base` would drop `base`
  // altogether.
  if (relative.empty() || rel.is_absolute()) {
    return Fail("{} {:?} must be a relative path inside the output directory", what, relative);
  }
  // The check works on the text of the path and follows no links. "a/../b" becomes "b" and is
  // accepted, while "a/.." becomes ".", the output directory itself, and is refused.
  const fs::path cleaned = rel.lexically_normal();
  if (cleaned == "." || cleaned == "./" || base::paths::LeadsOut(cleaned.native())) {
    return Fail("{} {:?} leads out of the output directory", what, relative);
  }
  return base / cleaned;
}

// A NUL byte is refused because system calls would end the name there and use a different, shorter
// one.
bool IsSingleElementName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<void> CheckSingleElementName(std::string_view name, std::string_view what) {
  if (!IsSingleElementName(name)) {
    return Fail("{} {:?} cannot be used as a file name inside the output directory", what, name);
  }
  return {};
}

// An empty list still gives the first line and its line end, which keeps the text readable by
// ParseOutputMarker.
std::string OutputMarkerText(const std::vector<std::string>& entries) {
  std::string text(kOutputMarkerFirstLine);
  text += '\n';
  for (const std::string& entry : entries) {
    AppendEscaped(text, entry);
    text += '\n';
  }
  return text;
}

std::optional<OutputMarker> ParseOutputMarker(std::string_view text) {
  // The unfinished text must match as a whole. Its marker is returned without the `finished` flag
  // set further down, so callers give its entries no weight.
  if (text == kUnfinishedOutputMarkerText) return OutputMarker{};
  // Requiring a final line break rejects a text cut off in the middle of a line. The loop below
  // also relies on it: whatever remains ends in a line break, so `find` succeeds and `end + 1`
  // cannot overflow.
  if (!text.starts_with(kOutputMarkerFirstLine) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kOutputMarkerFirstLine.size());
  // The first line must end exactly here; a longer line that merely begins the same way is not a
  // marker.
  if (text.empty() || text.front() != '\n') return std::nullopt;
  text.remove_prefix(1);
  OutputMarker marker;
  marker.finished = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string entry;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\') {
        entry += line[i];
        continue;
      }
      // A backslash as the last character of a line escapes nothing, so the text was not written
      // by AppendEscaped.
      if (++i == line.size()) return std::nullopt;
      if (line[i] == '\\') {
        entry += '\\';
      } else if (line[i] == 'n') {
        entry += '\n';
      } else {
        return std::nullopt;
      }
    }
    // One bad line, a blank one included, rejects the whole marker rather than just that entry.
    if (!IsListedPath(entry)) return std::nullopt;
    marker.entries.insert(std::move(entry));
  }
  return marker;
}

std::optional<OutputMarker> ReadOutputMarker(int dir_fd) {
  // O_NOFOLLOW refuses a link in the marker's place, and O_NONBLOCK keeps the open from waiting
  // for a writer if the name is a FIFO; the file type check then turns the FIFO away.
  const base::UniqueFd fd(::openat(dir_fd, std::string(kOutputMarkerName).c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = base::ReadRest(fd.Get(), kOutputMarkerName);
  if (!text) return std::nullopt;
  return ParseOutputMarker(*text);
}

bool CarriesOutputMarker(const fs::path& dir) {
  // A link to an output directory does not count, because the last element of the path is not
  // followed.
  const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return false;
  const auto marker = ReadOutputMarker(fd.Get());
  return marker && marker->finished;
}

Result<std::vector<std::string>> ListOutputEntries(int dir_fd, std::string_view shown) {
  std::vector<std::string> entries;
  KELVANE_CHECK(WalkOutput(dir_fd, "", shown, [&](const std::string& rel, bool is_dir) {
    // The marker does not list itself. `rel` is the path from the top, so a file of the same name
    // in a subdirectory is listed like any other.
    if (rel == kOutputMarkerName) return false;
    entries.push_back(is_dir ? rel + "/" : rel);
    return true;
  }));
  return entries;
}

// The directory is found through `parent_fd` and `name`; `out` appears only in messages. Success
// means there is nothing there, the directory is empty, or everything in it is listed by a
// finished marker. Listed entries that have since disappeared are no obstacle.
Result<void> CheckReplaceable(int parent_fd, const std::string& name, const fs::path& out) {
  auto dir = base::OpenDirectoryAt(parent_fd, name, out.native());
  if (!dir) {
    const int err = base::ErrnoOf(dir.error());
    // Nothing is there to be replaced, so nothing can be lost.
    if (err == ENOENT) return {};
    if (err == ENOTDIR || err == ELOOP) {
      return Fail("refusing to replace {}: it is no longer a directory", out.string());
    }
    return FailWrap(dir.error(), "cannot check the local import directory {}", out.string());
  }
  const std::optional<OutputMarker> marker = ReadOutputMarker(dir->Get());
  // Without a finished marker nothing counts as written by an import, not even a marker file that
  // is present.
  const bool listed = marker && marker->finished;
  std::vector<std::string> extra;
  size_t extra_count = 0;
  constexpr size_t kNamed = 3;
  auto walked = WalkOutput(dir->Get(), "", out.native(), [&](const std::string& rel, bool is_dir) {
    // A directory is looked up with its "/", so a listed file that has become a directory of the
    // same name no longer matches. Listed directories are entered, which finds files added inside
    // them later.
    if (listed &&
        (rel == kOutputMarkerName || marker->entries.contains(is_dir ? rel + "/" : rel))) {
      return true;
    }
    if (extra.size() < kNamed) extra.push_back(rel);
    ++extra_count;
    // A foreign directory is not entered and counts once, however much it holds.
    return false;
  });
  if (!walked) {
    return FailWrap(walked.error(), "cannot check the local import directory {}", out.string());
  }
  if (extra_count == 0) return {};
  std::string named;
  for (const std::string& rel : extra) {
    if (!named.empty()) named += ", ";
    named += rel;
  }
  // With five foreign entries the message names three and ends in "and 2 more".
  if (extra_count > extra.size()) named += fmt::format(" and {} more", extra_count - extra.size());
  return Fail(
      "refusing to replace {}: it holds files the import did not write: {}; move them away or "
      "choose another directory",
      out.string(), named);
}

// `out` is compared as text with resolved paths, and its parents are found by cutting off its last
// element, so it has to be absolute with links already resolved. The checks only read the file
// system.
Result<void> CheckSafeOutputDirectory(const fs::path& out, const std::vector<ReadLocation>& reads) {
  const auto refuse = [&](std::string_view why) -> Result<void> {
    return Fail("refusing to use {} as the local import directory: {}", out.string(), why);
  };
  if (out == out.root_path()) return refuse("it is the file-system root");
  struct stat out_st {};
  const bool exists = ::stat(out.c_str(), &out_st) == 0;
  if (exists && !S_ISDIR(out_st.st_mode)) return refuse("it exists and is not a directory");

  // Where the output directory lies: itself (when it exists) and every directory above it.
  std::map<std::string, std::optional<base::FileId>> ids;
  // Directories are compared by device and inode, so two different paths to the same directory are
  // still recognised as one.
  std::optional<base::FileId> out_id;
  std::vector<base::FileId> above_out;
  if (exists) out_id = base::FileId{out_st.st_dev, out_st.st_ino};
  // Directories that do not exist yet add no id, and the walk goes on up to those that do.
  for (fs::path at = out.parent_path();; at = at.parent_path()) {
    if (auto id = base::IdOf(at.native())) above_out.push_back(*id);
    if (at == at.root_path() || !at.has_relative_path()) break;
  }

  // The caller's places come first, and the three added here are more lenient: output may lie
  // inside the home, working or temporary directory, but may not be or contain one of them.
  std::vector<ReadLocation> places = reads;
  const char* home = std::getenv("HOME");
  places.push_back({"home directory",
                    base::paths::HomeDirectory(home != nullptr ? home : "").value_or(""),
                    /*may_hold_output=*/true});
  places.push_back({"working directory", base::paths::WorkingDirectory().value_or(""),
                    /*may_hold_output=*/true});
  places.push_back({"temporary directory", base::TempDirectory(), /*may_hold_output=*/true});
  for (const ReadLocation& place : places) {
    // A directory that could not be determined was added with an empty path and is skipped.
    if (place.path.empty()) continue;
    const std::vector<base::FileId> chain = IdChain(place.path, ids);
    const std::string named = fmt::format("the {} {}", place.what, place.path.string());
    if (chain.empty()) {
      // A place that does not exist (yet): compared by the path it would have.
      const std::string resolved = Resolved(place.path);
      if (out.native() == resolved) return refuse("it is " + named);
      if (base::IsInsideDirectory(out.native(), resolved)) return refuse("it contains " + named);
      if (!place.may_hold_output && base::IsInsideDirectory(resolved, out.native())) {
        return refuse("it lies inside " + named);
      }
      continue;
    }
    if (out_id && chain.front() == *out_id) return refuse("it is " + named);
    // From index 1 on, the chain holds the directories above the place. For output /w/out and a
    // place /w/out/src, the chain is src, out, w and the root, so the output is found at index 1
    // and contains the place.
    if (out_id && Holds(chain, *out_id, 1)) return refuse("it contains " + named);
    if (!place.may_hold_output && Holds(above_out, chain.front())) {
      return refuse("it lies inside " + named);
    }
  }

  // What would fail only at the end, after the whole import: the names made beside it, and
  // the swap of a directory that cannot be renamed.
  if (out.filename().native().size() + kLongestNameBeside > NAME_MAX) {
    return refuse(fmt::format(
        "its name is too long for the names the import makes beside it (at most {} bytes)",
        NAME_MAX - kLongestNameBeside));
  }
  // The remaining checks concern replacing a directory that is already there.
  if (!exists) return {};
  auto mount_point = base::IsMountPoint(out.native());
  if (!mount_point) {
    return FailWrap(mount_point.error(), "cannot check the local import directory {}",
                    out.string());
  }
  if (*mount_point) return refuse("it is a mount point, which cannot be replaced");
  const fs::path parent = out.parent_path();
  struct stat parent_st {};
  // In a sticky directory an entry can be renamed by its owner, the directory's owner or a process
  // with the capability. Refusal therefore needs all of these to be missing; owning either
  // directory is enough to go on.
  if (::stat(parent.c_str(), &parent_st) == 0 && (parent_st.st_mode & S_ISVTX) != 0 &&
      parent_st.st_uid != ::geteuid() && out_st.st_uid != ::geteuid() && !MayReplaceOthersFiles()) {
    return refuse(fmt::format(
        "it belongs to another user and lies in the sticky directory {}, where only its owner "
        "can replace it",
        parent.string()));
  }

  // A mount further down would keep the old directory from being removed, since a mount point
  // cannot be deleted while in use.
  auto mount = base::FindMountBelow(out.native());
  if (!mount) {
    return FailWrap(mount.error(), "cannot check the local import directory {}", out.string());
  }
  if (!mount->empty()) {
    return refuse(fmt::format("another file system is mounted inside it at {}", *mount));
  }
  // Replacing the directory removes what it holds: only what an earlier import wrote, or
  // nothing, may go.
  auto parent_fd = base::OpenDirectoryNoFollow(parent.native());
  if (!parent_fd) {
    return FailWrap(parent_fd.error(), "cannot check the local import directory {}", out.string());
  }
  // This comes last because it walks the whole tree, while the checks before it can refuse without
  // reading the contents.
  return CheckReplaceable(parent_fd->Get(), out.filename().native(), out);
}

}  // namespace kelvane::importer::local
