#pragma once

// The "main.tf" of a local import: one module block per module call of the restructured
// configuration, with its source, version, inputs (in byte order of their names), depends_on
// list and providers map, in canonical formatting. Blocks are written in byte order of their
// block addresses so that the same import always gives the same file.

#include <string>

#include "base/error.hpp"
#include "importer/local/local_dir_importer.hpp"
#include "transformer/module_call.hpp"

namespace kelvane::importer::local {

// Fails with "failed to convert value <value> to hcl tokens: <cause>" when an input cannot be
// written as HCL.
Result<std::string> RenderModuleCallsFile(const transformer::ModuleCallIndex& index,
                                          const BlockToLocalModuleMetadata& modules);

}  // namespace kelvane::importer::local
