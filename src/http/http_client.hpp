#pragma once

// HttpClient: sends requests through a transport under a time-out that bounds each whole call,
// attempts and back-off waits included. GetHTTPClient builds the client that the platform API
// clients use:
//
//   auto client = http::GetHTTPClient(std::chrono::seconds(60),
//                                    {opts.AuthorizationRequestEnhancer(),
//                                     opts.ProjectIDRequestEnhancer()});
//   http::HttpRequest request;
//   request.method = "POST";
//   request.url = base_url + "/v1/things";
//   request.SetHeader("Content-Type", "application/json");
//   request.body = payload;
//   request.ctx = ctx;
//   KELVANE_TRY(auto response, client.Do(std::move(request)));
//   // response.status_code, response.Header("Content-Type"), response.body

#include <chrono>
#include <memory>
#include <vector>

#include "base/context.hpp"
#include "http/http_request.hpp"
#include "http/http_transport.hpp"

namespace kelvane::http {

class HttpClient {
 public:
  // A zero time-out means none.
  HttpClient(std::shared_ptr<HttpTransport> transport, Context::Clock::duration timeout);

  // Sends `request` and returns the response whatever its status. A failure reads like
  // `Get "https://host/path?orgId=xxxxx": <cause>` (the method as Get, Post, ...; the address
  // redacted by RedactURL). When the time-out expires first, the cause is the context's
  // "context deadline exceeded" (err.Is(base::DeadlineExceededError())).
  Result<HttpResponse> Do(HttpRequest request) const;

  Context::Clock::duration Timeout() const { return timeout_; }
  const std::shared_ptr<HttpTransport>& Transport() const { return transport_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  Context::Clock::duration timeout_;
};

// The client for the platform APIs: a CurlTransport (proxy from the standard variables, the
// certificates of SSL_CERT_FILE and SSL_CERT_DIR or the system's, connect time-out, idle
// connections kept 90 s) wrapped by a RetryingTransport with `enhancers` (5 attempts, 1 s
// apart), under `timeout`.
HttpClient GetHTTPClient(Context::Clock::duration timeout, std::vector<RequestEnhancer> enhancers);

}  // namespace kelvane::http
