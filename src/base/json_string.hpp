#pragma once

// JSON string quoting, as encoding/json does it (and, with every option off, as the syntax-tree
// dump does it). Kept apart from the JSON writer so that code without Result (the HCL syntax
// layer's fuzz build) can use it.

#include <string>
#include <string_view>

namespace kelvane::base {

// How AppendJsonString escapes. The defaults are those of encoding/json; the syntax-tree dump
// turns them all off to match the reference dump byte for byte.
struct JsonStringStyle {
  bool escape_html = true;            // "<", ">", "&" as \u003c, \u003e, \u0026
  bool short_control_escapes = true;  // \b and \f rather than \u0008 and \u000c
  bool replace_invalid_utf8 = true;   // \ufffd for each invalid byte rather than the byte itself
};

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text, const JsonStringStyle& style = {});

}  // namespace kelvane::base
