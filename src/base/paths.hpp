#pragma once

// Lexical path operations with "/" as the separator, behaving like Go's path/filepath on Unix:
// nothing here touches the file system except Abs and WorkingDirectory, which read the working
// directory, and HomeDirectory, which may read the password database.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::base::paths {

// The shortest lexically equal path: repeated "/" folded, "." elements removed, each ".."
// removed with the element before it ("/.." becomes "/"); the empty path becomes ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string Join(std::initializer_list<std::string_view> elements);

bool IsAbs(std::string_view path);

// True when the clean relative path `rel` climbs out of the directory it is taken from: it is
// ".." or begins with "../". (base::IsInsideDirectory answers the same for two absolute paths.)
bool LeadsOut(std::string_view rel);

// The working directory (getcwd). A failure's text is the C library's reason alone ("No such
// file or directory"), for each caller to wrap in its own words.
Result<std::string> WorkingDirectory();

// The cleaned absolute form of `path`, against the working directory when it is relative; a
// failure reads "cannot read the working directory: REASON".
Result<std::string> Abs(std::string_view path);

// The home directory: `home` (the value of HOME) when it is not empty, else this user's entry
// in the password database; nullopt when neither knows.
std::optional<std::string> HomeDirectory(std::string_view home);

// The last element, trailing slashes removed; "" gives "." and a path of slashes gives "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned; "" gives ".".
std::string Dir(std::string_view path);

// The extension of the last element, dot included ("" when there is none).
std::string Ext(std::string_view path);

// A relative path that, joined to `base`, is lexically equal to `target`. Fails with
// "Rel: can't make TARGET relative to BASE" when one is absolute and the other is not, or when
// `base` would need to climb out of a ".." element.
Result<std::string> Rel(std::string_view base, std::string_view target);

}  // namespace kelvane::base::paths
