#pragma once

// Small text helpers shared inside the HCL layer.

#include <string>
#include <string_view>

namespace kelvane::hcl {

// `s` in double quotes with backslash escapes for quotes, backslashes and control characters,
// the way the reference tools quote names in messages.
std::string QuoteText(std::string_view s);

// The first candidate within edit distance 2 of `given`, or "".
std::string_view NameSuggestion(std::string_view given,
                                std::initializer_list<std::string_view> candidates);

}  // namespace kelvane::hcl
