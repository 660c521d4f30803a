#pragma once

// ImportRunner drives an Importer through the steps of an import, asking the transformer for
// each step function right before the importer operation that uses it. It logs every step's
// progress at info level, a failing step at error level, and stops at the first failure,
// returning that step's error unchanged (the importer's text reaches the user as it is).
//
// ImportTFCode, the full import, in this order: resolve remote module refs, initialise the
// destination (named, wiped), publish local modules, configure module calls, variables, locals,
// moved blocks, outputs, providers, terraform blocks and environments, include extra files,
// fetch the relevant metadata. The initialisation comes after the remote modules are resolved
// (which needs no destination) and before anything is written; the module-calls step follows
// both module steps and precedes the four steps that take its ModuleCallIndex.
//
// ImportEnvironments: initialise an existing destination without wiping it (failing when it is
// missing), then configure the environments.

#include <optional>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "importer/importer.hpp"
#include "transformer/transformer.hpp"

namespace kelvane::importer {

class ImportRunner {
 public:
  explicit ImportRunner(Importer& importer) : importer_(importer) {}

  // The importer's metadata (nullopt when it has none), or the failing step's error.
  Result<std::optional<ImporMetadata>> ImportTFCode(const Context& ctx,
                                                    const transformer::Transformer& transformer,
                                                    std::string_view iac_name);

  Result<void> ImportEnvironments(const Context& ctx, const transformer::Transformer& transformer,
                                  std::string_view iac_name);

 private:
  Importer& importer_;
};

}  // namespace kelvane::importer
