#pragma once

// Byte-exact JSON output from nlohmann::json values, matching what the platform and the files
// written by this tool expect (the output of Go's encoding/json):
//  - object keys in sorted (byte) order;
//  - "<", ">" and "&" escaped as \u003c, \u003e and \u0026 (unless html escaping is switched
//    off), U+2028 and U+2029 escaped, invalid UTF-8 replaced by \ufffd;
//  - floating-point numbers in their shortest round-trip form, with an exponent only below 1e-6
//    or from 1e21 on; integers exactly;
//  - compact, or indented with a prefix and an indent text (the first line carries neither, and
//    empty arrays and objects stay "[]" and "{}"); no final line break.
// Numbers that must stay exact (decimal text from a configuration) are held as ExactNumber
// values and written as their text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_string.hpp"

namespace kelvane::base {

struct JsonFormat {
  bool indented = false;  // compact unless set
  std::string prefix;
  std::string indent;
  bool escape_html = true;
};

Result<std::string> WriteJson(const nlohmann::json& value, const JsonFormat& format = {});
// WriteJson onto the end of `out` (on failure, what was written before it stays there).
Result<void> AppendJson(std::string& out, const nlohmann::json& value,
                        const JsonFormat& format = {});

// WriteJson with the indented layout: MarshalIndent(v, "", "  ").
Result<std::string> WriteJsonIndent(const nlohmann::json& value, std::string_view prefix,
                                    std::string_view indent);

// The JSON form of a double ("1e+21", "0.000001", "1e-7", "-0"); fails for NaN and infinities.
Result<std::string> FormatJsonFloat(double value);
// The same for a 32-bit float: the shortest text that reads back as the same float.
Result<std::string> FormatJsonFloat32(float value);

// A value written as the given decimal text, unchanged. The text must be a JSON number
// (WriteJson fails with "json: invalid number literal \"…\"" otherwise).
nlohmann::json ExactNumber(std::string_view decimal_text);
bool IsExactNumber(const nlohmann::json& value);
// The text of an ExactNumber value ("" for any other value).
std::string ExactNumberText(const nlohmann::json& value);

// True when `text` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text);

}  // namespace kelvane::base
