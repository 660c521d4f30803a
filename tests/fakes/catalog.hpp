#pragma once

// The generated records and enumerations of both API clients, looked up by name, and the
// client's own decoding of a JSON text as one of them: the fake platform checks what it receives
// (and what it answers) exactly as the clients would read it.

#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "client/runtime/record.hpp"
#include "tests/fakes/operations.hpp"

namespace kelvane::fakes {

// The record of that name in the API's catalog, or nullptr when it is not generated.
const client::runtime::RecordDescriptor* FindRecord(Api api, std::string_view name);

// The allowed values of the API's enumeration of that name, or nothing when it is not generated.
std::optional<std::span<const std::string_view>> EnumValues(Api api, std::string_view name);

// Decodes `json` into a fresh record of `descriptor` (UnmarshalJSON), giving the decoding's error.
Result<void> DecodeRecord(const client::runtime::RecordDescriptor& descriptor,
                          std::string_view json);

}  // namespace kelvane::fakes
