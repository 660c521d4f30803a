#pragma once

// The importer that writes into a Tessary on the platform (varnex/varnex_importer.hpp). The
// import commands call NewVarnexImporter whenever they do not import into a local directory.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "importer/importer.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::importer {

// The platform importer over the process's server options (filled by the root pre-run) and a
// cloud provider ("aws", "gcp", "azure" or "civo"). It checks both and builds its API clients;
// it sends no request. Errors, in the order checked: "serverOpts cannot be nil", "base URL
// cannot be empty", "invalid cloud provider <p>: ...", "failed to create dunmor client: ...",
// "failed to create brelto client: ...".
Result<std::unique_ptr<Importer>> NewVarnexImporter(const utils::ServerOpts* server_opts,
                                                    std::string_view cloud_provider);

}  // namespace kelvane::importer
