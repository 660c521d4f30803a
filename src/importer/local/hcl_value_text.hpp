#pragma once

// Rendering of module inputs (values in the HCL-to-JSON form) back into HCL expression text
// for the module calls of a local import. A text that is one whole interpolation becomes the
// bare expression again; every other text is quoted so that its template sequences survive.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace kelvane::importer::local {

// True when `text` begins with "${" and the "}" closing that opening is its last character.
bool IsSingleInterpolation(std::string_view text);

// `text` as a double-quoted literal: quotes and backslashes escaped, control characters as
// \a \b \f \n \r \t \v or \xNN, bytes of invalid UTF-8 as \xNN, other non-printable characters
// as \uNNNN or \UNNNNNNNN; printable characters and "${"/"%{" kept as they are.
std::string QuoteText(std::string_view text);

// The shortest decimal text that reads back as `value`, never with an exponent.
std::string PlainDecimal(double value);

// The HCL expression text of one value: null, booleans, numbers (exact numbers keep their
// decimal text, without an exponent), texts (bare when one
// interpolation, else quoted), one-line lists and multi-line maps with keys in byte order.
// Fails with "unknown type %T" for a value outside the HCL-to-JSON form.
Result<std::string> TokensForValue(const nlohmann::json& value);

}  // namespace kelvane::importer::local
