// The inspection report: a human-readable summary of a parsed configuration. Everything listed
// is in a fixed order or sorted, so the report does not depend on file or map order.

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "parser/configuration.hpp"

namespace kelvane::parser {

namespace {

void AppendBlockCounts(const TFConfiguration& config, std::string& out) {
  // Kinds with no blocks still get a line with 0. The total in the report's heading is not summed
  // from these rows, so a new block kind needs its own row here.
  const std::pair<std::string_view, size_t> counts[] = {
      {"terraform", config.TerraformHCLBlocks().size()},
      {"provider", config.ProviderHCLBlocks().size()},
      {"variable", config.VariableHCLBlocks().size()},
      {"locals", config.LocalsHCLBlocks().size()},
      {"output", config.OutputHCLBlocks().size()},
      {"resource", config.ResourceHCLBlocks().size()},
      {"data", config.DataHCLBlocks().size()},
      {"module", config.ModuleCallHCLBlocks().size()},
      {"moved", config.MovedHCLBlocks().size()},
      {"unclassified", config.UnclassifiedHCLBlocks().size()},
  };
  out += "Block counts:\n";
  for (const auto& [kind, count] : counts) out += fmt::format("- {}: {}\n", kind, count);
}

void AppendModules(const TFConfiguration& config, std::string& out) {
  const auto& modules = config.ModuleCallHCLBlocks();
  // Keyed by the printed name, so types are listed alphabetically and not in enum order. The views
  // stay valid because ToString returns string literals.
  std::map<std::string_view, size_t> by_type;
  size_t local = 0;
  for (const ModuleCallHCLBlock& module : modules) {
    ++by_type[ToString(module.Type())];
    if (module.IsLocalPathModule()) ++local;
  }
  // Remote is whatever is not local, so a module of unknown type counts as remote: three modules
  // with one local path give remote 2.
  out += fmt::format("\nModules:\n- total: {}\n- local_path: {}\n- remote: {}\n", modules.size(),
                     local, modules.size() - local);
  if (modules.empty()) return;
  out += "- by_type:\n";
  for (const auto& [type, count] : by_type) out += fmt::format("  - {}: {}\n", type, count);
}

// Environments iterate in ascending name order.
void AppendEnvironments(const TFConfiguration& config, std::string& out) {
  const TFEnvironments& environments = config.GetEnvironments();
  out += fmt::format("\nEnvironments:\n- total: {}\n", environments.size());
  if (environments.empty()) return;
  // Views of the map's keys; no name is copied.
  std::vector<std::string_view> names;
  for (const auto& [name, environment] : environments) names.push_back(name);
  out += fmt::format("- names: {}\n- details:\n", fmt::join(names, ", "));
  for (const auto& [name, environment] : environments) {
    // An environment without a variable set prints 0, the same as one whose set is empty. One
    // known only by its backend file shows up as "variables=0 backend=yes".
    const size_t variables = environment.Variables ? environment.Variables->size() : 0;
    out += fmt::format("  - {}: variables={} backend={}\n", name, variables,
                       environment.DoesBackendExist() ? "yes" : "no");
  }
}

// Collects addresses under their block type's text, then sorts each group, so the result doesn't
// rest on the order in which IterTFBlocks hands out blocks. Terraform and moved blocks are left
// out here, though the block counts include them. With no other blocks the heading stands alone.
void AppendAddressesByType(const TFConfiguration& config, std::string& out) {
  std::map<std::string, std::vector<std::string>> groups;
  config.IterTFBlocks([&](const HCLBlockAddress& address, const TFHCLBlock& block) {
    const TFBlockType& type = block.GetBlockType();
    if (type != kTerraformBlockType && type != kMovedBlockType) {
      groups[type.String()].push_back(address.String());
    }
    return true;
  });
  out += "- block_addresses_by_type:\n";
  // Bound by non-const reference because each list is sorted in place.
  for (auto& [type, addresses] : groups) {
    std::sort(addresses.begin(), addresses.end());
    out += fmt::format("  - {}:\n", type);
    for (const std::string& address : addresses) out += fmt::format("    - {}\n", address);
  }
}

void AppendModuleLines(const TFConfiguration& config, std::string& out) {
  std::vector<std::string> lines;
  // Whole lines are sorted, which orders them by identifier first. The space after the identifier
  // sorts before letters, digits and "-", so "module.a" precedes "module.a-b". The source is
  // printed as written, with any surrounding blanks. An absent version prints "n/a", whereas a
  // present but empty one prints nothing after "version=".
  for (const ModuleCallHCLBlock& module : config.ModuleCallHCLBlocks()) {
    lines.push_back(fmt::format("module.{} type={} source={} version={}", module.Identifier(),
                                ToString(module.Type()), module.Source(),
                                module.Version().value_or("n/a")));
  }
  std::sort(lines.begin(), lines.end());
  out += "- modules:\n";
  for (const std::string& line : lines) out += fmt::format("  - {}\n", line);
}

// Keys are joined in the container's own iteration order and not sorted here. An environment
// without variables still gets its line, ending in "variable_keys=".
void AppendEnvironmentKeys(const TFConfiguration& config, std::string& out) {
  out += "- environments:\n";
  for (const auto& [name, environment] : config.GetEnvironments()) {
    std::vector<std::string_view> keys;
    if (environment.Variables) {
      for (const auto& [key, value] : *environment.Variables) keys.push_back(key);
    }
    out += fmt::format("  - {} variable_keys={}\n", name, fmt::join(keys, ","));
  }
}

}  // namespace

// Each helper appends to the same string, so the order of the calls is the order of the sections.
// The verbose form only adds to the end: the plain report is an exact prefix of it.
std::string TFConfiguration::InspectionReport(bool verbose) const {
  std::string out =
      fmt::format("Terraform Configuration Inspection\nSource directory: {}\nTotal blocks: {}\n\n",
                  GetSourceDirBasename(), TFBlocksCount());
  AppendBlockCounts(*this, out);
  AppendModules(*this, out);
  AppendEnvironments(*this, out);
  if (!verbose) return out;
  out += "\nDetails:\n";
  AppendAddressesByType(*this, out);
  AppendModuleLines(*this, out);
  AppendEnvironmentKeys(*this, out);
  return out;
}

}  // namespace kelvane::parser
