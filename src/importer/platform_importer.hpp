#pragma once

// The seam for the importer that writes into a Tessary on the platform. The import commands
// call NewVarnexImporter whenever they do not import into a local directory; the platform
// importer defines it. Until that importer is part of the build, the definition in
// platform_importer_unavailable.cpp fails with kPlatformImporterUnavailable, so replacing that
// one file is all it takes to enable platform imports.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "importer/importer.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::importer {

inline constexpr std::string_view kPlatformImporterUnavailable =
    "importing into the Varnex platform is not available in this build; use --local-import "
    "with --local-import-dir to write the import into a local directory";

// The platform importer over the process's server options (filled by the root pre-run) and a
// cloud provider ("aws", "gcp", "azure" or "civo"). It checks both and builds its API clients;
// it sends no request.
Result<std::unique_ptr<Importer>> NewVarnexImporter(const utils::ServerOpts* server_opts,
                                                    std::string_view cloud_provider);

}  // namespace kelvane::importer
