#include "analyzer/names.hpp"

namespace kelvane::analyzer {
namespace {

bool IsIdentifierByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Every allowed character is ASCII and every byte of a multi-byte (or invalid) UTF-8 sequence
// is outside the allowed set, so a run of disallowed code points is exactly a run of
// disallowed bytes: no decoding is needed.
std::string CollapseDisallowedRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (IsIdentifierByte(c)) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  return out;
}

std::string ReplaceDoubleUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') ++i;
  }
  return out;
}

}  // namespace

std::string SanitizeIdentifier(std::string_view text) {
  std::string out = ReplaceDoubleUnderscores(CollapseDisallowedRuns(text));
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace kelvane::analyzer
