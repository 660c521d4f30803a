#pragma once

// Constant evaluation: the value of an expression that uses no variables and calls no functions
// (HCL's evaluation without an evaluation context). Literals, templates with their interpolations
// and `%{if}` / `%{for}` directives, unary and binary operators, conditionals, tuples, objects,
// for expressions, splats, parentheses and indexing into constants are evaluated; every
// reference gives "Variables not allowed" and every function call "Function calls not allowed".
// A failed evaluation gives an unknown value together with its error diagnostics.

#include <optional>
#include <string>

#include "hcl/ast.hpp"
#include "hcl/diagnostics.hpp"
#include "hcl/value.hpp"

namespace kelvane::hcl {

struct EvalResult {
  Value value;
  Diagnostics diagnostics;
};

EvalResult EvaluateConstant(const Expr& expr);

// The constant string that `expr` evaluates to when the evaluation reports no diagnostic at all
// (not even a warning) and gives a known, non-null string; nullopt otherwise. This is the rule
// for a provider's alias, a module's source and version, an object key and a file path.
std::optional<std::string> ConstantString(const Expr& expr);

// HCL's conversion of a primitive value to a string (numbers in plain decimal notation, bools as
// true/false); nullopt for null, unknown, lists and objects.
std::optional<std::string> PrimitiveToString(const Value& value);

// The type name HCL uses in messages: "bool", "number", "string", "tuple", "object", "dynamic".
std::string_view FriendlyTypeName(const Value& value);

}  // namespace kelvane::hcl
