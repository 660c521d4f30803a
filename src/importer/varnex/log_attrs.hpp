#pragma once

// Log attributes of the platform importer.

#include <optional>
#include <vector>

#include "http/http_transport.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

// `attrs` and, when the server answered, its status as "status_code".
inline std::vector<lib::Attr> WithStatus(std::vector<lib::Attr> attrs,
                                         const std::optional<http::HttpResponse>& http) {
  if (http) attrs.push_back({"status_code", http->status_code});
  return attrs;
}

}  // namespace kelvane::importer::varnex
