/*
 * Answers every request for a platform importer with one fixed error, ignoring both arguments.
 */
#include "importer/platform_importer.hpp"

namespace kelvane::importer {

Result<std::unique_ptr<Importer>> NewVarnexImporter(const utils::ServerOpts*, std::string_view) {
  return Fail("{}", kPlatformImporterUnavailable);
}

}  // namespace kelvane::importer
