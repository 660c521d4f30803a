#pragma once

// The last check on a generated HCL text before anything writes it: a text that does not parse
// would reach the output as a broken file while the import reports success.

#include <string_view>

#include "base/error.hpp"

namespace kelvane::transformer {

// Parses `text` with the HCL parser. Fails with "generated <what> is not valid HCL: block
// "<header>" at line <n> ("<line>"): <diagnostic>" for the first error: the top-level block it
// lies in (the block's first line up to its "{"), and the line itself.
Result<void> CheckGeneratedHcl(std::string_view what, std::string_view text);

}  // namespace kelvane::transformer
