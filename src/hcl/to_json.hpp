#pragma once

// ConvertHCLToJSON: the JSON value form of a parsed body, made without evaluating anything.
//
//  - A body becomes an object: first its blocks in source order, each merged under its type word
//    and labels (a block `r "t" "n" { ... }` adds its body's object to the array at r.t.n), then
//    its attributes, which replace whatever a block of the same name put there.
//  - Literal numbers, bools and null stay literals (numbers exact, as base::ExactNumber in plain
//    decimal notation); a negation or `!` of a literal is evaluated; tuple and object
//    constructors become arrays and objects; templates become texts in which literal "${" and
//    "%{" are escaped as "$${" and "%%{" and interpolations, `%{if}` and `%{for}` are written back
//    as template syntax; a template that is one interpolation is the value of what it wraps.
//  - Every other expression becomes its source form: "${", its exact source text, "}".
//
// Failures name the path down to the problem, outermost first: "convert body: convert block:
// invalid HCL detected for \"tag\" block, cannot have blocks with and without labels".

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "hcl/ast.hpp"

namespace kelvane::hcl {

Result<nlohmann::json> ConvertHCLToJSON(const File& file);

}  // namespace kelvane::hcl
