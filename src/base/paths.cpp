/*
 * Works on path strings by text alone, with Clean as the normal form that Join, Abs, Dir and Rel
 * build on, while Base and Ext take the path as written. Abs puts a relative path behind the
 * result of WorkingDirectory. Links are not resolved, so a ".." after a symbolic link drops the
 * link's name, whatever the link points to.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvane::base::paths {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] may not be removed by ".."
  // The root slash lies below `dotdot`, so no ".." can remove it: "/../a" gives "/a".
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts back to the last slash, dropping it too: "a/b" becomes "a". In "/a" the scan stops
        // at `dotdot`, which keeps the root.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A ".." that was kept must not be cancelled by a later one, so "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      // The slash goes before an element, never after it, so none is left trailing.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool LeadsOut(std::string_view rel) { return rel == ".." || rel.starts_with("../"); }

Result<std::string> WorkingDirectory() {
  // With a null buffer getcwd allocates the result with malloc, hence the free as deleter.
  const std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return Fail(Error(std::strerror(errno)));
  return std::string(cwd.get());
}

Result<std::string> Abs(std::string_view path) {
  // An absolute path succeeds even when the working directory is gone.
  if (IsAbs(path)) return Clean(path);
  auto cwd = WorkingDirectory();
  if (!cwd) return FailWrap(cwd.error(), "cannot read the working directory");
  return Join({*cwd, path});
}

std::optional<std::string> HomeDirectory(std::string_view home) {
  if (!home.empty()) return std::string(home);
  // The entry lies in static storage that a later lookup may overwrite, so the directory is copied
  // out.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::string(entry->pw_dir);
  }
  return std::nullopt;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return Clean("");
  // The slash is kept for Clean, so that "/c.tf" gives "/" and not ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

namespace {

Error RelError(std::string_view base, std::string_view target) {
  return MakeError("Rel: can't make {} relative to {}", target, base);
}

// The end of the element that starts at `from` (the next "/" or the end).
size_t ElementEnd(const std::string& path, size_t from) {
  while (from < path.size() && path[from] != '/') ++from;
  return from;
}

}  // namespace

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  std::string base = Clean(base_path);
  std::string targ = Clean(target_path);
  if (targ == base) return std::string(".");
  // "." has no element to climb out of.
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return Fail(RelError(base_path, target_path));

  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends because the paths differ: once one is used up, its empty element fails to match the
  // other's next.
  while (true) {
    bi = ElementEnd(base, bi);
    ti = ElementEnd(targ, ti);
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The directory a ".." came from has no known name, so there is no way back down into it.
  if (base.compare(b0, bi - b0, "..") == 0) return Fail(RelError(base_path, target_path));
  if (b0 == bl) return targ.substr(t0);

  // Base elements are left: climb out of each before going down into the target.
  std::string rel = "..";
  // One ".." stands for the first element left and one for each slash after it: from "a/b/c" to
  // "a/d", "b/c" is left, giving "../.." and then "/d".
  for (size_t i = b0; i < bl; ++i) {
    if (base[i] == '/') rel += "/..";
  }
  if (t0 != tl) {
    rel += '/';
    rel += targ.substr(t0);
  }
  return rel;
}

}  // namespace kelvane::base::paths
