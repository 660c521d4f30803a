/*
 * Answers a settings key by asking several sources in a fixed order and stopping at the first that
 * has a value. The binding calls and ReadSettingsFile fill the shared state, and Lookup reads it
 * afresh each time, so a later change to a bound flag shows up at once. GetString, SourceOf and
 * GetBool all go through Lookup, which keeps a value and its reported source in step. Keys are
 * lowered both when bound and when looked up, so matching ignores case.
 */
#include "cli/settings.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/strings.hpp"

namespace kelvane::cli {

const std::vector<std::string> kSettingsFileExtensions = {"json",       "toml",   "yaml", "yml",
                                                          "properties", "props",  "prop", "hcl",
                                                          "tfvars",     "dotenv", "env",  "ini"};

Environment Environment::Process() {
  return Environment{[](const std::string& name) -> std::optional<std::string> {
    // The text is copied because a later change to the environment may invalidate the pointer
    // getenv returns.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }};
}

Environment Environment::FromMap(std::map<std::string, std::string> vars) {
  return Environment{
      [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
      }};
}

std::optional<std::string> Environment::NonEmpty(const std::string& name) const {
  auto value = lookup(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> Environment::HomeDirectory() const {
  return base::paths::HomeDirectory(lookup("HOME").value_or(""));
}

void Settings::Reset() {
  flags_.clear();
  env_bindings_.clear();
  automatic_env_ = false;
  file_ = YAML::Node();
}

// Keeps the pointer, not a copy, so the flag must outlive its binding; a second flag of the same
// name replaces the first.
void Settings::BindFlag(const Flag* flag) { flags_[base::AsciiLower(flag->name)] = flag; }

void Settings::BindEnv(const std::string& key, const std::string& variable) {
  env_bindings_[base::AsciiLower(key)].push_back(variable);
}

namespace {

// Anything there but a directory: a settings file that cannot be read fails when it is read.
bool IsRegularFile(const std::string& path) {
  auto status = base::Stat(path);
  return status && !status->is_dir;
}

std::optional<std::string> FindSettingsFile(const std::string& directory) {
  for (const auto& ext : kSettingsFileExtensions) {
    // The first match wins: with config.json and config.yaml both present, config.json is read.
    std::string path = base::paths::Join({directory, "config." + ext});
    if (IsRegularFile(path)) return path;
  }
  std::string bare = base::paths::Join({directory, "config"});
  if (IsRegularFile(bare)) return bare;
  return std::nullopt;
}

// The top-level entry of a YAML map whose key matches `key` without regard to case.
YAML::Node FindKey(const YAML::Node& map, const std::string& key) {
  if (!map.IsMap()) return YAML::Node();
  YAML::Node found;
  // There is no early exit, so if Url and url are both present the later entry wins.
  for (const auto& entry : map) {
    if (entry.first.IsScalar() && base::AsciiLower(entry.first.Scalar()) == key)
      found = entry.second;
  }
  return found;
}

// Called only for a node that is neither null nor a scalar, which leaves a list or a mapping.
std::string NodeKind(const YAML::Node& node) { return node.IsSequence() ? "a list" : "a mapping"; }

}  // namespace

Result<std::string> Settings::ReadSettingsFile(const std::string& directory) {
  // Old values go first, so a failure below cannot leave those of an earlier read in place.
  file_ = YAML::Node();
  file_path_.clear();
  auto path = FindSettingsFile(directory);
  read_file_path_ = path.value_or(std::string());
  if (!path) return std::string();
  KELVANE_TRY(std::string bytes, base::ReadRegularFile(*path));
  YAML::Node root;
  try {
    root = YAML::Load(bytes);
  } catch (const YAML::Exception& e) {
    return Fail("{}: {}", *path, e.what());
  }
  // An empty document loads as null and is accepted as a file without values.
  if (!root.IsNull() && !root.IsMap())
    return Fail("{}: the settings file must hold a mapping", *path);
  file_ = root;
  file_path_ = *path;
  return *path;
}

Result<Settings::Found> Settings::Lookup(const std::string& key_text) const {
  const std::string key = base::AsciiLower(key_text);
  auto flag = flags_.find(key);
  if (flag != flags_.end() && flag->second->changed) {
    return Found{flag->second->value_text(), "option --" + flag->second->name};
  }
  if (automatic_env_) {
    // For example, the key api.url is looked up as API_URL.
    const std::string variable = base::ReplaceAll(base::AsciiUpper(key), ".", "_");
    if (auto value = env_.NonEmpty(variable))
      return Found{value, "environment variable " + variable};
  }
  if (auto bound = env_bindings_.find(key); bound != env_bindings_.end()) {
    for (const auto& variable : bound->second) {
      if (auto value = env_.NonEmpty(variable))
        return Found{value, "environment variable " + variable};
    }
  }
  // A missing key and one written without a value both come back null and fall through to the
  // flag's current value.
  if (YAML::Node node = FindKey(file_, key); node && !node.IsNull()) {
    if (!node.IsScalar()) return Fail("'{}' expected a text, got {}", key, NodeKind(node));
    return Found{node.Scalar(), "settings file " + file_path_};
  }
  if (flag != flags_.end()) return Found{flag->second->value_text(), "default"};
  return Found{std::nullopt, "default"};
}

Result<std::optional<std::string>> Settings::GetString(const std::string& key) const {
  KELVANE_TRY(Found found, Lookup(key));
  return found.value;
}

std::string Settings::SourceOf(const std::string& key) const {
  auto found = Lookup(key);
  // Lookup fails only on a list or mapping in the file, so the file is the source to name.
  return found ? found->source : "settings file " + file_path_;
}

bool Settings::GetBool(const std::string& key) const {
  auto value = GetString(key);
  // A failed look-up and an absent value both read as false.
  if (!value || !*value) return false;
  static const std::vector<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  return std::find(kTrue.begin(), kTrue.end(), **value) != kTrue.end();
}

}  // namespace kelvane::cli
