/*
 * Checks an import strategy against a parsed Terraform configuration and reports the problems
 * together. Validate runs the header, assignment key, module call and root backend checks in that
 * order; the first three append to one shared vector and the backend check's single error goes in
 * last, so the call order is also the order of the message. An error returned by the key check
 * itself ends the run at once and replaces whatever was gathered before it.
 */
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "lib/identifier.hpp"
#include "parser/configuration.hpp"
#include "strategy/import_strategy.hpp"

namespace kelvane::strategy {
namespace {

// The environment name ends up in file names and platform profile names: only a plain name is
// accepted, never one that could reach outside the environments' own place.
Result<void> CheckPlainEnvironmentName(std::string_view env) {
  // An empty string has no non-blank character either, so it would count as blank;
  // ValidateRootBackendAssignment returns before this call when the env is empty.
  bool blank = env.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
  bool has_separator = env.find_first_of("/\\") != std::string_view::npos;
  // The match is anywhere in the name, so "a..b" is refused as well as "..".
  bool has_parent = env.find("..") != std::string_view::npos;
  bool has_nul = env.find('\0') != std::string_view::npos;
  if (blank || env == "." || has_separator || has_parent || has_nul) {
    return Fail(
        "invalid root backend env {}: must be a plain environment name, not blank or \".\" and "
        "without \"/\", \"\\\" or \"..\"",
        base::Quote(env));
  }
  return {};
}

void CheckHeader(const ImportStrategy& strategy, std::vector<Error>& findings) {
  if (strategy.Version != kStrategyVersionV1) {
    findings.push_back(MakeError("invalid strategy version: {}", strategy.Version));
  }
  if (strategy.Name.empty()) {
    findings.push_back(MakeError("invalid strategy: name cannot be empty"));
  }
  // Not an else branch: an empty name also fails the identifier check and gives two findings.
  // Wrapping keeps the original error reachable through As, next to the longer text.
  if (auto valid = lib::ValidateIdentifier(strategy.Name); !valid) {
    findings.push_back(Error::Wrapping(
        "invalid strategy: name must be a valid identifier; " + valid.error().What(),
        valid.error()));
  }
}

// The findings about the assignment keys; an error when a key names a block of another kind.
Result<void> CheckAssignmentKeys(const ImportStrategy& strategy,
                                 const parser::TFConfiguration& config,
                                 std::vector<Error>& findings) {
  // Without a map there are no keys to judge; CheckEveryModuleCallAssigned then reports each
  // module call as missing.
  if (!strategy.Assignments) return {};
  for (const auto& [address, assignment] : *strategy.Assignments) {
    if (!address.IsModuleCallBlockAddress()) {
      findings.push_back(MakeError(
          "invalid assignment key: {}; must be a module call block address; ex: module.my_module",
          address));
      continue;
    }
    auto block = config.FindTFBlock(address);
    if (!block) {
      findings.push_back(MakeError(
          "invalid assignment key: {}; block must be present in the provided tf configuration",
          address));
      continue;
    }
    // The address already has the module call form here, so another kind of block is returned as
    // an internal error and not gathered as a finding about the strategy.
    if (!block->Is<parser::ModuleCallHCLBlock>()) {
      return Fail("internal error: block {} is not a module call block", address);
    }
  }
  return {};
}

void CheckEveryModuleCallAssigned(const ImportStrategy& strategy,
                                  const parser::TFConfiguration& config,
                                  std::vector<Error>& findings) {
  for (const parser::ModuleCallHCLBlock& block : config.ModuleCallHCLBlocks()) {
    parser::HCLBlockAddress address = block.GetHCLBlockAddress();
    if (strategy.Assignments && strategy.Assignments->contains(address)) continue;
    findings.push_back(
        MakeError("missing assignment key for module call block: {}; all module call blocks in the "
                  "provided tf configuration must be present in the strategy",
                  address));
  }
}

}  // namespace

Result<void> ImportStrategy::Validate(const Context& ctx,
                                      const parser::TFConfiguration& config) const {
  std::vector<Error> findings;
  CheckHeader(*this, findings);
  KELVANE_CHECK(CheckAssignmentKeys(*this, config, findings));
  CheckEveryModuleCallAssigned(*this, config, findings);
  if (auto backend = ValidateRootBackendAssignment(ctx, config); !backend) {
    findings.push_back(backend.error());
  }
  if (findings.empty()) return {};
  return Fail(AggregateFindings(std::move(findings)));
}

Result<void> ImportStrategy::ValidateRootBackendAssignment(
    const Context&, const parser::TFConfiguration& config) const {
  const std::string& env = RootBackend.Env;
  // An empty env means that no backend is assigned, which passes whether or not the configuration
  // has a root backend block.
  if (env.empty()) return {};
  KELVANE_CHECK(CheckPlainEnvironmentName(env));
  if (config.RootBackendBlock() == nullptr) {
    return Fail(
        "no root backend block found in the provided tf configuration, cannot assign to env {}",
        env);
  }
  // An env that is not found passes, and so does one found without a backend; only an existing
  // backend conflicts with the assignment.
  const parser::TFEnvironment* existing = config.GetEnvironments().Find(env);
  if (existing != nullptr && existing->DoesBackendExist()) {
    return Fail(
        "discovered env {} already has a backend block, cannot assign root backend block to it, "
        "please choose a different env",
        env);
  }
  return {};
}

}  // namespace kelvane::strategy
