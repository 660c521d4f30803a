/*
 * Looks up, serializes and stores import strategies, and finds the file to read one from. The JSON
 * is assembled by hand from small append helpers, with the indentation passed in as literal text,
 * so the layout is fixed by this code. Writing first builds the whole text, then creates the
 * parent directory, then replaces the file; a failure of either file step is wrapped with the
 * target path.
 */
#include "strategy/import_strategy.hpp"

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::strategy {
namespace {

constexpr mode_t kStrategyDirMode = 0755;
constexpr mode_t kStrategyFileMode = 0644;

void AppendMember(std::string& out, std::string_view indent, std::string_view key) {
  out += indent;
  base::AppendJsonString(out, key);
  out += ": ";
}

void AppendAssignments(std::string& out, const std::optional<Assignments>& assignments) {
  // Absent and empty stay distinct in the file: null decodes to no assignments at all, {} to an
  // empty map.
  if (!assignments) {
    out += "null";
    return;
  }
  if (assignments->empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [address, assignment] : *assignments) {
    // The separator goes before each entry but the first, since JSON allows no trailing comma.
    if (!first) out += ",\n";
    first = false;
    AppendMember(out, "    ", address.String());
    out += "{\n";
    AppendMember(out, "      ", "root");
    out += assignment.Root ? "true" : "false";
    out += "\n    }";
  }
  out += "\n  }";
}

}  // namespace

bool ImportStrategy::ToAssignAtRoot(const parser::HCLBlockAddress& address) const {
  if (!Assignments) return false;
  auto it = Assignments->find(address);
  return it != Assignments->end() && it->second.Root;
}

std::optional<std::string> ImportStrategy::ToAssignRootBackend() const {
  if (RootBackend.Env.empty()) return std::nullopt;
  return RootBackend.Env;
}

size_t ImportStrategy::AssignmentCount() const { return Assignments ? Assignments->size() : 0; }

// The members in the record's order, as a struct is written (base::WriteJson sorts keys).
std::string ImportStrategy::ToJson() const {
  std::string out = "{\n";
  AppendMember(out, "  ", "version");
  base::AppendJsonString(out, Version);
  out += ",\n";
  AppendMember(out, "  ", "name");
  base::AppendJsonString(out, Name);
  out += ",\n";
  AppendMember(out, "  ", "assignments");
  AppendAssignments(out, Assignments);
  out += ",\n";
  AppendMember(out, "  ", "root_backend");
  out += "{\n";
  AppendMember(out, "    ", "env");
  base::AppendJsonString(out, RootBackend.Env);
  out += "\n  }\n}";
  return out;
}

Result<void> ImportStrategy::WriteToFile(const std::string& path) const {
  std::string text = ToJson();
  // The parent must exist before the write, which makes its new file beside the target.
  if (auto made = base::CreateDirectories(base::paths::Dir(path), kStrategyDirMode); !made) {
    return FailWrap(made.error(), "failed to create import strategy directory for {}", path);
  }
  if (auto written = base::WriteFileAtomic(path, text, kStrategyFileMode); !written) {
    return FailWrap(written.error(), "failed to write import strategy file {}", path);
  }
  return {};
}

Error AggregateFindings(std::vector<Error> findings) {
  // The joined error and its text are made first, because the findings are then moved into the
  // payload.
  Error list = base::JoinErrors(findings);
  std::string text = list.What();
  return Error::WithPayload(std::move(text), ValidationFindings{std::move(findings)},
                            std::move(list));
}

std::string DefaultImportStrategyFile(std::string_view source_dir) {
  return base::paths::Join({source_dir, kDefaultImportStrategyPath});
}

Result<std::string> ResolveImportStrategyFilePath(std::string_view explicit_path,
                                                  std::string_view source_dir) {
  // Trimming only decides whether the path is blank; a non-blank one is returned untrimmed, so "
  // my.json " keeps its spaces.
  if (!base::TrimSpace(explicit_path).empty()) return std::string(explicit_path);
  std::string path = DefaultImportStrategyFile(source_dir);
  auto status = base::Stat(path);
  if (!status) {
    // A missing default file is no failure: the empty string tells the caller there is no strategy
    // file. Any other stat error is reported.
    if (status.error().Is(base::ErrNotExist())) return std::string();
    return FailWrap(status.error(), "failed to check default import strategy file {}", path);
  }
  if (status->is_dir) return Fail("default import strategy path is a directory: {}", path);
  return path;
}

}  // namespace kelvane::strategy
