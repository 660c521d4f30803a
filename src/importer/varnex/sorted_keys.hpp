#pragma once

#include <algorithm>
#include <vector>

namespace kelvane::importer::varnex {

// Keys of an unordered index in a fixed order, so that every run sends the same requests in
// the same order.
template <typename Map>
std::vector<typename Map::key_type> SortedKeys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kelvane::importer::varnex
