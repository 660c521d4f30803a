/*
 * Checks a text byte by byte against ASCII ranges and turns a refusal into a Problem that carries
 * the text.
 */
#include "lib/identifier.hpp"

#include "lib/problems.hpp"

namespace kelvane::lib {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifier(std::string_view text) {
  // The empty test comes first because text[0] needs a character; "_a-1" passes, while "1a" and
  // "-a" fail here.
  if (text.empty() || !(IsAsciiLetter(text[0]) || text[0] == '_')) return false;
  for (char c : text.substr(1)) {
    if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

Result<void> ValidateIdentifier(std::string_view text) {
  if (IsIdentifier(text)) return {};
  Problem problem = NewProblem(std::string(kInvalidIdentifierMessage), 400, "INVALID_IDENTIFIER",
                               nlohmann::json::array({{{"identifier", std::string(text)}}}));
  return Fail(problem.AsError());
}

}  // namespace kelvane::lib
