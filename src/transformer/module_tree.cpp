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
#include "parser/copied_tree.hpp"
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

// A ".tf" file of a used module as the scan read it. The copy is made from these bytes, never
// from a second read, so the calls' offsets always fit the text they are applied to, even when
// the file changes meanwhile.
struct ScannedFile {
  std::string bytes;
  std::vector<CallSite> calls;
};

// An entry whose name begins with a dot (.git, .terraform, .varnex) is the state of some tool,
// never module code: it stays out of the module.
bool IsToolState(std::string_view name) { return name.starts_with('.'); }

// Whether the walk of `dir` reaches `path`: it is `dir` or lies below it, through no element
// that is tool state (both absolute and clean).
bool Reaches(std::string_view dir, std::string_view path) {
  if (!base::IsInsideDirectory(dir, path)) return false;
  return path.substr(dir == "/" ? 0 : dir.size()).find("/.") == std::string_view::npos;
}

// A relative directory path written as a local module source: "./x", "../x", "./" for ".".
std::string AsLocalSource(std::string_view relative) {
  if (relative == ".") return "./";
  if (base::paths::LeadsOut(relative)) return std::string(relative);
  return "./" + std::string(relative);
}

class ModuleTreeScan {
 public:
  explicit ModuleTreeScan(std::string source_dir) : source_dir_(std::move(source_dir)) {}

  Result<void> Scan(const std::string& root) {
    dirs_.push_back({base::paths::Clean(root), ""});
    std::deque<std::string> pending = {dirs_.front().path};
    std::set<std::string> visited;
    while (!pending.empty()) {
      const std::string dir = std::move(pending.front());
      pending.pop_front();
      if (!visited.insert(dir).second) continue;
      KELVANE_TRY(std::vector<std::string> names, base::ReadDirNames(dir));
      KELVANE_TRY(const parser::CopyRule rule, RuleFor(dir));
      for (const std::string& name : names) {
        if (IsToolState(name) || !name.ends_with(".tf")) continue;
        const std::string path = base::paths::Join({dir, name});
        // What the rule skips is said once, by the walk that copies the files.
        KELVANE_TRY(const parser::CopiedEntry entry, rule.Classify(path));
        if (entry.kind != parser::CopiedEntry::kFile) continue;
        KELVANE_TRY(ScannedFile file, ReadCalls(dir, path, entry.target));
        for (const CallSite& call : file.calls) {
          if (Owner(call.target) == nullptr) Carry(call.target);
          pending.push_back(call.target);
        }
        scanned_.insert_or_assign(path, std::move(file));
      }
    }
    return {};
  }

  const std::vector<ModuleTreeDir>& Dirs() const { return dirs_; }

  // Each directory's walk leaves out tool state and the directories of the tree below it, which
  // their own walks copy.
  Result<std::map<std::string, ModuleFile>> Files(const Context& ctx) const {
    std::map<std::string, ModuleFile> files;
    for (const ModuleTreeDir& dir : dirs_) {
      KELVANE_TRY(const parser::CopyRule rule, RuleFor(dir.path));
      auto visit = [&](const parser::CopiedTreeEntry& entry) -> Result<void> {
        if (IsToolState(entry.name) || IsTreeDir(entry)) return Fail(base::SkipDir());
        if (entry.is_dir) return {};
        const std::string placed =
            dir.placed.empty() ? entry.rel : base::paths::Join({dir.placed, entry.rel});
        ModuleFile file;
        if (auto scanned = scanned_.find(entry.path); scanned != scanned_.end()) {
          KELVANE_TRY(file.bytes, Rewritten(scanned->second, dir, placed));
        } else {
          file.source = entry.target;
        }
        files.insert_or_assign(placed, std::move(file));
        return {};
      };
      KELVANE_CHECK(rule.Walk(ctx, dir.path, visit));
    }
    return files;
  }

 private:
  // The rule of a directory of the tree: links stay inside the source directory or inside it.
  Result<parser::CopyRule> RuleFor(const std::string& dir) const {
    return parser::CopyRule::Inside({source_dir_, dir});
  }

  // One ".tf" file of the module at `dir` (read from `target`: a followed link's) with its
  // local module calls whose directory exists.
  static Result<ScannedFile> ReadCalls(const std::string& dir, const std::string& path,
                                       const std::string& target) {
    ScannedFile file;
    KELVANE_TRY(file.bytes, base::ReadRegularFile(target));
    hcl::ParseResult parsed = hcl::ParseConfig(file.bytes, path);
    if (parsed.diagnostics.HasErrors()) {
      return Fail("failed to read the module calls of {}: {}", path, parsed.diagnostics.String());
    }
    std::vector<CallSite>& calls = file.calls;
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
    return file;
  }

  // The directory of the tree whose walk copies `path`: the innermost one that reaches it.
  const ModuleTreeDir* Owner(std::string_view path) const {
    const ModuleTreeDir* owner = nullptr;
    for (const ModuleTreeDir& dir : dirs_) {
      if (Reaches(dir.path, path) && (owner == nullptr || dir.path.size() > owner->path.size())) {
        owner = &dir;
      }
    }
    return owner;
  }

  // Whether `entry` is a directory of the tree (one that its own walk copies).
  bool IsTreeDir(const parser::CopiedTreeEntry& entry) const {
    return entry.is_dir && std::any_of(dirs_.begin(), dirs_.end(), [&](const auto& d) {
             return d.path == entry.path || d.path == entry.target;
           });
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
    // The copy's name is no tool state either.
    std::string base = base::paths::Base(dir);
    base.erase(0, base.find_first_not_of('.'));
    if (base.empty() || base == "/") base = "module";
    std::string placed = base::paths::Join({external_root_, base});
    for (int n = 2; std::any_of(dirs_.begin(), dirs_.end(),
                                [&](const ModuleTreeDir& d) { return d.placed == placed; });
         ++n) {
      placed = base::paths::Join({external_root_, fmt::format("{}-{}", base, n)});
    }
    dirs_.push_back({dir, std::move(placed)});
  }

  // The bytes of a file copied from `dir` to `placed`, with each call whose directory another
  // walk copies pointed at that copy.
  Result<std::string> Rewritten(const ScannedFile& file, const ModuleTreeDir& dir,
                                const std::string& placed) const {
    const std::string& bytes = file.bytes;
    std::string out;
    out.reserve(bytes.size());
    std::size_t copied = 0;
    for (const CallSite& call : file.calls) {
      const ModuleTreeDir* owner = Owner(call.target);
      if (owner == nullptr) return Fail("internal error: {} was not carried", call.target);
      if (owner == &dir) continue;
      KELVANE_TRY(std::string inside, base::paths::Rel(owner->path, call.target));
      const std::string target =
          owner->placed.empty() ? inside : base::paths::Join({owner->placed, inside});
      KELVANE_TRY(std::string relative, base::paths::Rel(base::paths::Dir(placed), target));
      relative = base::paths::Clean(relative);
      // A call whose copy lands where it already points keeps its text.
      if (base::paths::Clean(call.written) == relative) continue;
      if (call.begin < static_cast<int>(copied) || call.end < call.begin ||
          static_cast<std::size_t>(call.end) > bytes.size()) {
        return Fail("internal error: the module call at bytes {}-{} lies outside {} of {} bytes",
                    call.begin, call.end, placed, bytes.size());
      }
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

  std::string source_dir_;
  std::vector<ModuleTreeDir> dirs_;
  std::string external_root_;
  std::map<std::string, ScannedFile> scanned_;  // by path
};

}  // namespace

Result<std::vector<ModuleTreeDir>> ModuleTreeDirs(const std::string& dir,
                                                  const std::string& source_dir) {
  ModuleTreeScan scan(source_dir);
  KELVANE_CHECK(scan.Scan(dir));
  return scan.Dirs();
}

Result<ModuleTreeFiles> ReadModuleTree(const Context& ctx, const std::string& dir,
                                       const std::string& source_dir) {
  return internal::ReadModuleTree(ctx, dir, source_dir, nullptr);
}

namespace internal {

Result<ModuleTreeFiles> ReadModuleTree(const Context& ctx, const std::string& dir,
                                       const std::string& source_dir,
                                       const std::function<void()>& between) {
  ModuleTreeScan scan(source_dir);
  KELVANE_CHECK(scan.Scan(dir));
  if (between) between();
  KELVANE_TRY(auto files, scan.Files(ctx));
  return ModuleTreeFiles{scan.Dirs(), std::move(files)};
}

}  // namespace internal

}  // namespace kelvane::transformer
