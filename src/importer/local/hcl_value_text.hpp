#pragma once

// Rendering of module inputs (values in the HCL-to-JSON form) back into HCL expression text
// for the module calls of a local import. A text that is one whole interpolation becomes the
// bare expression again; every other text is quoted so that its template sequences survive.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace kelvane::importer::local {

// The shortest decimal text that reads back as `value`, never with an exponent.
std::string PlainDecimal(double value);

// The HCL expression text of one value: null, booleans, numbers (exact numbers keep their
// decimal text, without an exponent), texts (bare when one interpolation, else quoted by
// hcl::write::QuoteTemplateText so that their templates stay), one-line lists and multi-line
// maps with keys in byte order.
// Fails with "unknown type %T" for a value outside the HCL-to-JSON form.
Result<std::string> TokensForValue(const nlohmann::json& value);

}  // namespace kelvane::importer::local
