#pragma once

// Test helpers of the parser: a temporary directory tree removed at the end of the test, and
// privilege dropping for tests of unreadable directories when the tests run as root.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kelvane::parser::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvane-parser-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    root_ = made;
    ::chmod(root_.c_str(), 0755);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Make every directory listable again so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ec);
  }

  const std::string& Path() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Writes `content` to `rel`, creating the directories on the way.
  std::string Write(std::string_view rel, std::string_view content) const {
    std::filesystem::path path = Path(rel);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path.string();
  }
  std::string MakeDir(std::string_view rel) const {
    std::filesystem::create_directories(Path(rel));
    return Path(rel);
  }
  void Symlink(std::string_view target, std::string_view rel) const {
    std::filesystem::create_symlink(std::string(target), Path(rel));
  }

 private:
  std::string root_;
};

// Drops root privileges in a forked child so that permission bits take effect; a no-op for
// other users.
inline void DropPrivilegesIfRoot() {
  if (::geteuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
  }
}

}  // namespace kelvane::parser::testing
