#pragma once

// The free-form JSON values of the platform API records: any JSON value (Any) and a JSON object
// of any values (AnyMap), as nlohmann::json holds them. Values that decoding produces hold every
// number as a 64-bit float; values that callers build may hold integers, which are written
// exactly.

#include <type_traits>

#include <nlohmann/json.hpp>

#include "client/runtime/any.hpp"

namespace kelvane::client::runtime {

static_assert(std::is_same_v<AnyMap, nlohmann::json::object_t>);

}  // namespace kelvane::client::runtime
