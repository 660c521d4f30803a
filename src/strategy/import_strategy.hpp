#pragma once

// The import strategy: a small JSON document that decides, for every module call of a
// configuration, whether the call stays at the root of the imported configuration or is
// wrapped into a generated module, and into which environment the configuration's own state
// backend moves.
//
// File form (byte-exact, no final line break):
//   {
//     "version": "v1",
//     "name": "local-modules-at-root-remote-modules-nested",
//     "assignments": {
//       "module.vpc": {
//         "root": false
//       }
//     },
//     "root_backend": {
//       "env": "default"
//     }
//   }
// Assignment keys are written in byte order; absent assignments are written as null.
//
// Reading accepts the first JSON value of a file (anything after it is not read), matches keys
// to fields without regard to letter case and ignores unknown keys. Reading never validates:
// Validate checks a strategy against a parsed configuration.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "parser/address.hpp"

namespace kelvane::parser {
class TFConfiguration;
}  // namespace kelvane::parser

namespace kelvane::strategy {

inline constexpr std::string_view kStrategyVersionV1 = "v1";
inline constexpr std::string_view kLocalModulesAtRootRemoteModulesNestedStrategyName =
    "local-modules-at-root-remote-modules-nested";
// The environment that receives the root backend in a generated strategy.
inline constexpr std::string_view kDefaultRootBackendEnv = "default";

struct Assignment {
  // True keeps the module call at the root; false wraps it into a generated module.
  bool Root = false;

  friend bool operator==(const Assignment&, const Assignment&) = default;
};

// Keyed by module-call block address ("module.NAME"); ordered by the bytes of the key.
using Assignments = std::map<parser::HCLBlockAddress, Assignment>;

struct RootBackend {
  // The environment that receives the configuration's root backend; empty: not moved.
  std::string Env;

  friend bool operator==(const RootBackend&, const RootBackend&) = default;
};

struct ImportStrategy {
  std::string Version;
  std::string Name;
  // Absent when the document has no "assignments" (or null): no module call is at the root.
  std::optional<strategy::Assignments> Assignments;
  strategy::RootBackend RootBackend;

  // The Root of the address's assignment; false without one.
  bool ToAssignAtRoot(const parser::HCLBlockAddress& address) const;
  // The root-backend environment when one is named.
  std::optional<std::string> ToAssignRootBackend() const;
  // The number of assignments (0 when absent).
  size_t AssignmentCount() const;

  // The file form above (also what `import strategy generate` prints).
  std::string ToJson() const;

  // Writes the file form to `path`, creating missing parent directories (0755). The text goes
  // to a new file (0644) beside the target that then replaces it, so an interrupted write never
  // leaves a half-written strategy behind. Fails with "failed to create import strategy
  // directory for PATH: ..." or "failed to write import strategy file PATH: ...".
  Result<void> WriteToFile(const std::string& path) const;

  // Every finding against the configuration, aggregated into one error (see ValidationFindings);
  // "internal error: block ADDRESS is not a module call block" alone when an assignment key
  // names a block of another kind.
  Result<void> Validate(const Context& ctx, const parser::TFConfiguration& config) const;

  // The finding about RootBackend, if any. A named environment must be a plain name (not blank,
  // no "/", "\" or ".."), the configuration must have a root backend block, and a discovered
  // environment of that name must not carry a backend of its own.
  Result<void> ValidateRootBackendAssignment(const Context& ctx,
                                             const parser::TFConfiguration& config) const;

  friend bool operator==(const ImportStrategy&, const ImportStrategy&) = default;
};

// The payload of the error that Validate returns: its findings in the order they were found.
// The error's text lists them: "1 error occurred:\n\t* F\n\n" for one, and
// "N errors occurred:\n\t* F1\n\t* F2\n\n" for several.
struct ValidationFindings {
  std::vector<Error> findings;
};

// The aggregated error over non-empty findings (with a ValidationFindings payload).
Error AggregateFindings(std::vector<Error> findings);

// Reads the first JSON value of the file at `path`. Fails with "failed to stat strategy file:
// ...", "strategy file path is a directory", "failed to open strategy file: ..." or "failed to
// decode strategy file: ...".
Result<ImportStrategy> NewStrategyFromFile(const Context& ctx, const std::string& path);

// Decodes a strategy from the first JSON value of `text` (the decoding of NewStrategyFromFile).
Result<ImportStrategy> DecodeStrategy(std::string_view text);

// Draws an integer uniformly from [0, bound). Injected so that tests can fix the draws.
using RandomIntSource = std::function<int64_t(int64_t bound)>;

// The process-wide pseudo-random source, seeded differently on every run.
RandomIntSource ProcessRandomSource();

// Both generators give version "v1", an assignment for every module-call block, and the root
// backend moved to "default" when the configuration has a root backend block.

// The default strategy: local-path module calls stay at the root, every other call is nested.
ImportStrategy NewLocalModulesAtRootRemoteModulesNestedStrategy(
    const Context& ctx, const parser::TFConfiguration& config);

// A strategy named "random-strategy-N" (N drawn below 1000) whose every module call is at the
// root on a fair coin.
ImportStrategy NewRandomStrategy(const Context& ctx, const parser::TFConfiguration& config,
                                 const RandomIntSource& random = ProcessRandomSource());

std::string RandStrategyName(const RandomIntSource& random);
bool RandBool(const RandomIntSource& random);

// ".varnex/import-strategy.json": where a strategy lives under a source directory.
inline constexpr std::string_view kDefaultImportStrategyPath = ".varnex/import-strategy.json";

// The source directory joined with kDefaultImportStrategyPath.
std::string DefaultImportStrategyFile(std::string_view source_dir);

// The strategy file to read: `explicit_path` as given when it is not blank; else the default
// file under `source_dir` when it exists (empty when it does not). Fails with "failed to check
// default import strategy file PATH: ..." or "default import strategy path is a directory:
// PATH".
Result<std::string> ResolveImportStrategyFilePath(std::string_view explicit_path,
                                                  std::string_view source_dir);

}  // namespace kelvane::strategy
