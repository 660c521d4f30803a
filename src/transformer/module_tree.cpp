#include "transformer/module_tree.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "hcl/eval.hpp"
#include "hcl/parser.hpp"
#include "hcl/writer.hpp"
#include "parser/module_call.hpp"

namespace kelvane::transformer {
namespace {

constexpr std::string_view kExternalModulesDir = "external_modules";

// A module call's `source` in one file: the bytes of its expression and the directory it names.
struct CallSite {
  int begin = 0;
  int end = 0;
  std::string written;  // the source as written
  std::string target;
};

// A relative directory path written as a local module source: "./x", "../x", "./" for ".".
std::string AsLocalSource(std::string_view relative) {
  if (relative == ".") return "./";
  if (relative == ".." || relative.starts_with("../")) return std::string(relative);
  return "./" + std::string(relative);
}

class ModuleTreeScan {
 public:
  Result<void> Scan(const std::string& root) {
    dirs_.push_back({base::paths::Clean(root), ""});
    std::deque<std::string> pending = {dirs_.front().path};
    std::set<std::string> visited;
    while (!pending.empty()) {
      const std::string dir = std::move(pending.front());
      pending.pop_front();
      if (!visited.insert(dir).second) continue;
      KELVANE_TRY(std::vector<std::string> names, base::ReadDirNames(dir));
      for (const std::string& name : names) {
        if (!name.ends_with(".tf")) continue;
        const std::string path = base::paths::Join({dir, name});
        KELVANE_TRY(base::FileStatus status, base::Stat(path));
        if (status.is_dir) continue;
        KELVANE_TRY(std::vector<CallSite> calls, LocalCalls(dir, path));
        for (const CallSite& call : calls) {
          if (Owner(call.target) == nullptr) Carry(call.target);
          pending.push_back(call.target);
        }
        if (!calls.empty()) calls_by_file_.emplace(path, std::move(calls));
      }
    }
    return {};
  }

  const std::vector<ModuleTreeDir>& Dirs() const { return dirs_; }

  Result<std::map<std::string, std::string>> Files() const {
    std::map<std::string, std::string> files;
    for (const ModuleTreeDir& dir : dirs_) {
      auto visit = [&](const base::WalkEntry& entry) -> Result<void> {
        if (entry.status.is_dir) return {};
        KELVANE_TRY(std::string rel, base::paths::Rel(dir.path, entry.path));
        const std::string placed = dir.placed.empty() ? rel : base::paths::Join({dir.placed, rel});
        KELVANE_TRY(std::string bytes, base::ReadRegularFile(entry.path));
        auto calls = calls_by_file_.find(entry.path);
        if (calls != calls_by_file_.end()) {
          KELVANE_TRY(bytes, Rewritten(std::move(bytes), calls->second, dir, placed));
        }
        files.insert_or_assign(placed, std::move(bytes));
        return {};
      };
      auto fail = [](const std::string&, const Error& error) -> Result<void> {
        return Fail(error);
      };
      KELVANE_CHECK(base::WalkTree(dir.path, /*follow_root=*/true, visit, fail));
    }
    return files;
  }

 private:
  // The local module calls of one ".tf" file of the module at `dir` whose directory exists.
  static Result<std::vector<CallSite>> LocalCalls(const std::string& dir, const std::string& path) {
    KELVANE_TRY(std::string bytes, base::ReadRegularFile(path));
    hcl::ParseResult parsed = hcl::ParseConfig(std::move(bytes), path);
    if (parsed.diagnostics.HasErrors()) {
      return Fail("failed to read the module calls of {}: {}", path, parsed.diagnostics.String());
    }
    std::vector<CallSite> calls;
    for (const hcl::Block& block : parsed.file->body->blocks()) {
      if (block.type() != "module" || block.body == nullptr) continue;
      const hcl::Attribute* source = block.body->FindAttribute("source");
      if (source == nullptr || source->expr == nullptr) continue;
      const std::optional<std::string> text = hcl::ConstantString(*source->expr);
      if (!text || parser::ClassifyModuleCall(*text) != parser::ModuleCallType::kLocalPath) {
        continue;
      }
      std::string target =
          text->starts_with('/') ? base::paths::Clean(*text) : base::paths::Join({dir, *text});
      auto status = base::Stat(target);
      // A call to a directory that is not there stays as it is written.
      if (!status || !status->is_dir) continue;
      const hcl::SourceRange& range = source->expr->span();
      calls.push_back({range.start.byte, range.end.byte, *text, std::move(target)});
    }
    return calls;
  }

  // The innermost carried directory holding `path`.
  const ModuleTreeDir* Owner(std::string_view path) const {
    const ModuleTreeDir* owner = nullptr;
    for (const ModuleTreeDir& dir : dirs_) {
      if (base::IsInsideDirectory(dir.path, path) &&
          (owner == nullptr || dir.path.size() > owner->path.size())) {
        owner = &dir;
      }
    }
    return owner;
  }

  void Carry(const std::string& dir) {
    if (external_root_.empty()) {
      // A name the module does not use itself.
      std::string name(kExternalModulesDir);
      for (int n = 2; base::Lstat(base::paths::Join({dirs_.front().path, name})); ++n) {
        name = fmt::format("{}_{}", kExternalModulesDir, n);
      }
      external_root_ = std::move(name);
    }
    std::string base = base::paths::Base(dir);
    if (base == "/" || base == "." || base == "..") base = "module";
    std::string placed = base::paths::Join({external_root_, base});
    for (int n = 2; std::any_of(dirs_.begin(), dirs_.end(),
                                [&](const ModuleTreeDir& d) { return d.placed == placed; });
         ++n) {
      placed = base::paths::Join({external_root_, fmt::format("{}-{}", base, n)});
    }
    dirs_.push_back({dir, std::move(placed)});
  }

  // `bytes` of a file copied from `dir` to `placed`, with each call that leaves `dir` pointed
  // at the copy of its directory.
  Result<std::string> Rewritten(std::string bytes, const std::vector<CallSite>& calls,
                                const ModuleTreeDir& dir, const std::string& placed) const {
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;
    for (const CallSite& call : calls) {
      if (base::IsInsideDirectory(dir.path, call.target)) continue;
      const ModuleTreeDir* owner = Owner(call.target);
      if (owner == nullptr) return Fail("internal error: {} was not carried", call.target);
      KELVANE_TRY(std::string inside, base::paths::Rel(owner->path, call.target));
      const std::string target =
          owner->placed.empty() ? inside : base::paths::Join({owner->placed, inside});
      KELVANE_TRY(std::string relative, base::paths::Rel(base::paths::Dir(placed), target));
      relative = base::paths::Clean(relative);
      // A call whose copy lands where it already points keeps its text.
      if (base::paths::Clean(call.written) == relative) continue;
      const std::string source = AsLocalSource(relative);
      out.append(bytes, copied, call.begin - copied)
          .append("\"")
          .append(hcl::write::EscapeQuotedText(source))
          .append("\"");
      copied = call.end;
    }
    out.append(bytes, copied);
    return out;
  }

  std::vector<ModuleTreeDir> dirs_;
  std::string external_root_;
  std::map<std::string, std::vector<CallSite>> calls_by_file_;
};

}  // namespace

Result<std::vector<ModuleTreeDir>> ModuleTreeDirs(const std::string& dir) {
  ModuleTreeScan scan;
  KELVANE_CHECK(scan.Scan(dir));
  return scan.Dirs();
}

Result<ModuleTreeFiles> ReadModuleTree(const std::string& dir) {
  ModuleTreeScan scan;
  KELVANE_CHECK(scan.Scan(dir));
  KELVANE_TRY(auto files, scan.Files());
  return ModuleTreeFiles{scan.Dirs(), std::move(files)};
}

}  // namespace kelvane::transformer
