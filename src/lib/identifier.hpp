#pragma once

#include <string_view>

#include "base/error.hpp"

namespace kelvane::lib {

// The error text of a refused identifier.
inline constexpr std::string_view kInvalidIdentifierMessage =
    "provided identifier is not valid, identifier must start with a letter or underscore and "
    "contain only a-z, A-Z, 0-9, _, -";

// Accepts ^[a-zA-Z_][a-zA-Z0-9-_]*$; otherwise fails with a Problem payload (status 400, code
// "INVALID_IDENTIFIER", extras [{"identifier": text}]).
Result<void> ValidateIdentifier(std::string_view text);

}  // namespace kelvane::lib
