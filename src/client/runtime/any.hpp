#pragma once

// The names of the free-form JSON values of the platform API records (json.hpp describes them),
// without the JSON library itself: enough to declare records that hold maps of them. A file that
// makes, copies or destroys such values (every record's AdditionalProperties is a map of them)
// includes json.hpp.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::client::runtime {

using Any = nlohmann::json;
// nlohmann::json::object_t, spelled out (json.hpp checks that it is the same type).
using AnyMap =
    std::map<std::string, Any, std::less<>, std::allocator<std::pair<const std::string, Any>>>;

}  // namespace kelvane::client::runtime
