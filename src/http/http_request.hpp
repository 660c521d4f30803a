#pragma once

// An outgoing HTTP request as the transport sends it, and RequestEnhancer: a function that
// amends a request (headers, query) before it is sent.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/strings.hpp"

namespace kelvane::http {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute: scheme://host[:port]/path[?query]
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Context ctx;

  // The first value of a header (names compare without regard to case), or "".
  std::string Header(std::string_view name) const;
  // Replaces every value of the header by one value.
  void SetHeader(std::string_view name, std::string value);
  // The query text after "?" (without any fragment), and its replacement.
  std::string RawQuery() const;
  void SetRawQuery(std::string_view query);
};

using RequestEnhancer = std::function<void(HttpRequest&)>;

// Form encoding of query texts, as browsers and Go's net/url do it.
std::string QueryEscape(std::string_view text);
// base::PercentDecode of query text: "+" is a blank.
inline bool QueryUnescape(std::string_view text, std::string* out) {
  return base::PercentDecode(text, out, true);
}

// Parameters of a query in order of appearance; malformed ones are dropped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);
// "k=v&k2=v2" sorted by name (stable for equal names), names and values escaped.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params);

}  // namespace kelvane::http
