#pragma once

// The settings registry: answers a key's value from, in order of precedence,
//   1. a bound option given on the command line;
//   2. the environment variable named by the key in capitals ("." becoming "_"), once automatic
//      environment look-up is on;
//   3. the environment variables bound to the key, in binding order;
//   4. the settings file (~/.varnex/config.<ext>, any extension read as YAML; keys matched
//      without regard to case);
//   5. the bound option's current value (its default, or what an alias wrote into it).
// An environment variable that is set but empty counts as unset.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "base/error.hpp"
#include "cli/command.hpp"

namespace kelvane::cli {

// Where the process's environment comes from; tests give a map.
struct Environment {
  std::function<std::optional<std::string>(const std::string&)> lookup;

  static Environment Process();
  static Environment FromMap(std::map<std::string, std::string> vars);
  // The value when set and not empty.
  std::optional<std::string> NonEmpty(const std::string& name) const;
  // HOME, else the password database; nullopt when neither knows.
  std::optional<std::string> HomeDirectory() const;
};

// The extensions tried, in order, before the bare name "config".
extern const std::vector<std::string> kSettingsFileExtensions;

class Settings {
 public:
  explicit Settings(Environment env) : env_(std::move(env)) {}

  void Reset();
  // Binds an option under its own name (lower case).
  void BindFlag(const Flag* flag);
  void BindEnv(const std::string& key, const std::string& variable);
  void AutomaticEnv() { automatic_env_ = true; }

  // Finds and reads the settings file in `directory`. A missing file is not a failure (returns
  // an empty path); a file that cannot be read or decoded leaves no file values and fails.
  Result<std::string> ReadSettingsFile(const std::string& directory);
  // The settings file that ReadSettingsFile found and read, also when it failed to decode;
  // empty when there was none.
  const std::string& ReadFilePath() const { return read_file_path_; }

  // The value of a key: a text, or the file's node when it is not a scalar. nullopt: no value.
  Result<std::optional<std::string>> GetString(const std::string& key) const;
  // Where a key's value comes from ("option --url", "environment variable URL", "settings
  // file PATH", "default"), for debug logging; never the value itself.
  std::string SourceOf(const std::string& key) const;
  // strconv-style truth ("1", "t", "true", …); anything else is false.
  bool GetBool(const std::string& key) const;

  const Environment& env() const { return env_; }

 private:
  struct Found {
    std::optional<std::string> value;
    std::string source;
  };
  Result<Found> Lookup(const std::string& key) const;

  Environment env_;
  std::map<std::string, const Flag*> flags_;
  std::map<std::string, std::vector<std::string>> env_bindings_;
  bool automatic_env_ = false;
  YAML::Node file_;  // a map, or null without a settings file
  std::string file_path_;
  std::string read_file_path_;
};

}  // namespace kelvane::cli
