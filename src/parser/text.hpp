#pragma once

// Small text and path helpers of the parser.

#include <string>
#include <string_view>

namespace kelvane::parser {

// Removes leading and trailing white space: ASCII white space and the Unicode space
// characters (NEL, NBSP, the Zs/Zl/Zp code points) in UTF-8.
std::string_view TrimSpace(std::string_view text);

// Lexical clean of a "/"-separated path: repeated separators collapse, "." elements go, each
// ".." removes the element before it (and is dropped right after the root), no trailing
// separator is left; the empty result is ".".
std::string CleanPath(std::string_view path);

// CleanPath of "a/b", ignoring empty parts.
std::string JoinPath(std::string_view a, std::string_view b);

// The part of `name` from its last "." to the end; empty without a ".".
std::string_view Extension(std::string_view name);

// The last element of a path (after CleanPath); "/" for the root, "." for the empty path.
std::string BaseName(std::string_view path);

// The path of `target` relative to `base` (both absolute and clean), with ".." steps where
// `target` lies outside `base`.
std::string RelativePath(std::string_view base, std::string_view target);

}  // namespace kelvane::parser
