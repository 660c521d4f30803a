/*
 * Reads and edits a request's headers and query in place, and converts query text to and from name
 * and value pairs. The query lives only inside the url string, so each read or write cuts it out
 * afresh. Parsing drops what it cannot decode, and encoding sorts by name, so a round trip may
 * change the text.
 */
#include "http/http_request.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace kelvane::http {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return base::AsciiLower(a) == base::AsciiLower(b);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return "";
}

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  // Erasing first leaves one value under any spelling of the name; the new one goes to the end of
  // the list.
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string HttpRequest::RawQuery() const {
  const size_t q = url.find('?');
  if (q == std::string::npos) return "";
  const size_t hash = url.find('#', q);
  return url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
}

void HttpRequest::SetRawQuery(std::string_view query) {
  const size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  // The path ends at "?" or "#", whichever comes first; with neither, both are npos and the whole
  // address stays. Setting "b=2" on "/p?a=1#f" gives "/p?b=2#f".
  std::string base = url.substr(0, std::min(url.find('?'), hash));
  url = base + (query.empty() ? "" : "?" + std::string(query)) + fragment;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 positive, as the table index needs: 0xE9 becomes
  // "%E9".
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  for (const std::string& part : base::Split(query, "&")) {
    if (part.empty() || part.find(';') != std::string::npos) continue;
    const size_t eq = part.find('=');
    std::string key, value;
    // Without "=", eq is npos and the whole part is the name, with an empty value.
    if (!QueryUnescape(std::string_view(part).substr(0, eq), &key)) continue;
    if (eq != std::string::npos && !QueryUnescape(std::string_view(part).substr(eq + 1), &value)) {
      continue;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
  return params;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return out;
}

}  // namespace kelvane::http
