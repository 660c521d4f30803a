#pragma once

// Environments: named sets of variable values, each optionally with a state backend of its own.
// They come from the env sub-directory of the source directory (env/NAME.tfvars variable files
// and env/NAME_backend.tf backend files) and from the environment files named on the command
// line (variable files). A variable file and a backend file of the same name make one
// environment; see configuration.hpp for how they are read.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::parser {

// One variable's value in the HCL-to-JSON value form: an object, an array, a string (texts,
// and expressions in their "${...}" source form) or a literal (number, true, false, null).
struct VariableValue {
  nlohmann::json Value;

  friend bool operator==(const VariableValue&, const VariableValue&) = default;
};

// Variable name to value.
using EnvVariables = std::map<std::string, VariableValue>;

struct TFEnvironment {
  std::string Name;
  // Absent when the environment has only a backend.
  std::optional<EnvVariables> Variables;
  // The whole variable file, byte for byte; empty when there is none.
  std::string TFVarsRawHCL;
  // The whole backend file, byte for byte; empty when there is none.
  std::string TFBackendRawHCL;

  bool DoesBackendExist() const { return !TFBackendRawHCL.empty(); }
};

// Environments by name (names compare byte for byte; iteration is in name order).
class TFEnvironments : public std::map<std::string, TFEnvironment, std::less<>> {
 public:
  // The environment of that name, or nullptr.
  const TFEnvironment* Find(std::string_view name) const;
  TFEnvironment* Find(std::string_view name);
};

// The environment name of a file: its base name without the last extension, and for a backend
// file without the ending "_backend" too.
std::string EnvironmentNameOfVarsFile(std::string_view path);
std::string EnvironmentNameOfBackendFile(std::string_view path);

// Checks the text of a backend file: it must parse, hold a terraform block, and in it either a
// cloud block without labels or (when there is no cloud block) a backend block with exactly
// one label.
Result<void> ValidateBackendBlock(std::string_view content);

}  // namespace kelvane::parser
