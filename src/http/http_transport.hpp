#pragma once

// HttpTransport: the replaceable layer that carries one HttpRequest to a server and brings back
// its HttpResponse. The libcurl transport (curl_transport.hpp) talks to the network; the
// retrying transport (retrying_transport.hpp) wraps another transport; tests and API runtimes
// may put their own in either place.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "http/http_request.hpp"

namespace kelvane::http {

struct HttpResponse {
  int status_code = 0;
  std::string reason;  // the reason phrase of the status line as sent ("" under HTTP/2)
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;                                          // the whole, decoded body

  // The first value of a header (names compare without regard to case), or "".
  std::string Header(std::string_view name) const;
  // The status line text, "404 Not Found": the code and the reason phrase, the standard one
  // when the server sent none.
  std::string Status() const;
};

// The standard reason phrase of a status code ("" for an unknown code).
std::string_view StatusText(int status_code);

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends `request` once and returns the server's response whatever its status; fails only when
  // no response arrived. When the request's context is done before or during the exchange, the
  // failure is the context's error (base::CanceledError or base::DeadlineExceededError).
  virtual Result<HttpResponse> RoundTrip(const HttpRequest& request) = 0;
};

}  // namespace kelvane::http
