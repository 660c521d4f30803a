#pragma once

// RetryingTransport: the transport every platform request passes through. For each request it
//   1. applies the request enhancers in order (authorisation, project scope, ...),
//   2. sets X-Request-Id (TraceID of the request's context, sent even when empty) and
//      User-Agent ("<service> / <version> <installation id>"),
//   3. sends it through the inner transport with Retry: a transport failure or a 5xx answer is
//      retried (by default 5 attempts, 1 s apart, a wait following every failure); any answer
//      below 500 ends the call. A 4xx answer is returned as it is, never turned into an error;
//      of a response body only a problem record's message and details are logged (the
//      request's token, should they quote it, replaced by "xxxxx").
// After the last failed attempt the call fails with the last failure ("server error: 503
// Service Unavailable" for a server error). A context that ends during a wait or a transfer
// ends the call with the context's error.
//
// Log lines (lower case, with the attributes url, redacted by RedactURL, and method): debug
// "making HTTP request"; warn "HTTP request failed, retrying" (error), "server error, retrying"
// (status), "error response" (status, problem: the message, details: the extras as JSON, for
// an answer that is a problem record); debug "client error response (non-retriable)"
// (status).

#include <memory>
#include <string>
#include <vector>

#include "http/http_request.hpp"
#include "http/http_transport.hpp"
#include "http/retrier.hpp"

namespace kelvane::http {

// Attempts per call unless options say otherwise.
inline constexpr int kTransportAttempts = 5;

class RetryingTransport final : public HttpTransport {
 public:
  // `retry_options` apply after the transport's own WithAttempts(kTransportAttempts), so tests
  // can shorten the back-off or change the attempts.
  RetryingTransport(std::shared_ptr<HttpTransport> inner, std::vector<RequestEnhancer> enhancers,
                    std::vector<RetryOption> retry_options = {});

  // Sends a copy of `request` amended as above; the caller's request is left unchanged.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  std::shared_ptr<HttpTransport> inner_;
  std::vector<RequestEnhancer> enhancers_;
  std::vector<RetryOption> retry_options_;
};

// "<service> / <version> <installation id>", for example "kelvane / 0.11.9 Unknown".
std::string UserAgent();

}  // namespace kelvane::http
