/*
 * Gives a request its deadline, passes it to the transport and puts the method and the redacted
 * address in front of a failure's cause; the built client nests retries inside that deadline and
 * the network inside the retries.
 */
#include "http/http_client.hpp"

#include "base/strings.hpp"
#include "http/curl_transport.hpp"
#include "http/retrying_transport.hpp"
#include "lib/logger.hpp"

namespace kelvane::http {

namespace {

// "GET" as "Get", "delete" as "Delete": how a failed call names its method.
std::string MethodWord(std::string_view method) {
  // Taking the first letter below needs a non-empty word, so an empty method leaves here as "Get".
  if (method.empty()) return "Get";
  std::string word = base::AsciiLower(method);
  word[0] = base::AsciiUpper(word.substr(0, 1))[0];
  return word;
}

}  // namespace

HttpClient::HttpClient(std::shared_ptr<HttpTransport> transport, Context::Clock::duration timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

Result<HttpResponse> HttpClient::Do(HttpRequest request) const {
  // Set once before the transport runs, so all attempts and waits draw on one deadline.
  if (timeout_ > Context::Clock::duration::zero()) request.ctx = request.ctx.WithTimeout(timeout_);
  auto response = transport_->RoundTrip(request);
  if (!response) {
    return FailWrap(std::move(response).error(), "{} \"{}\"", MethodWord(request.method),
                    lib::RedactURL(request.url));
  }
  return response;
}

HttpClient GetHTTPClient(Context::Clock::duration timeout, std::vector<RequestEnhancer> enhancers) {
  auto network = std::make_shared<CurlTransport>();
  return HttpClient(std::make_shared<RetryingTransport>(std::move(network), std::move(enhancers)),
                    timeout);
}

}  // namespace kelvane::http
