#include "http/retrying_transport.hpp"

#include <optional>

#include <fmt/core.h>

#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "http/tracer.hpp"
#include "lib/constants.hpp"
#include "lib/logger.hpp"
#include "lib/problems.hpp"

namespace kelvane::http {

namespace {

// The bearer token of `request`, or "" when it carries none.
std::string BearerToken(const HttpRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string authorization = request.Header("Authorization");
  return authorization.starts_with(kBearer) ? authorization.substr(kBearer.size()) : "";
}

// A client error is logged with the problem record of its body, when the body is one: the
// platform's message and details say what it refused. Should the platform quote the token, the
// log shows "xxxxx" in its place.
void LogClientError(const lib::Logger& log, const HttpRequest& request,
                    const HttpResponse& response) {
  if (const std::optional<lib::Problem> problem = lib::AsProblem(response.body)) {
    const std::string token = BearerToken(request);
    auto hidden = [&token](std::string text) {
      return token.empty() ? text : base::ReplaceAll(text, token, "xxxxx");
    };
    base::JsonFormat format;
    format.escape_html = false;
    const auto details = base::WriteJson(problem->extras, format);
    log.Warn("error response", {{"status", response.Status()},
                                {"problem", hidden(problem->msg)},
                                {"details", hidden(details ? *details : "[]")}});
  }
  log.Debug("client error response (non-retriable)", {{"status", response.Status()}});
}

// One try: sends the request and sorts the answer into success (held for the caller) or a
// failure worth another attempt.
Result<void> SendOnce(HttpTransport& inner, const HttpRequest& request, const lib::Logger& log,
                      std::optional<HttpResponse>& held) {
  held.reset();
  const lib::Logger attempt_log =
      log.With({{"url", lib::RedactURL(request.url)}, {"method", request.method}});
  attempt_log.Debug("making HTTP request");
  auto response = inner.RoundTrip(request);
  if (!response) {
    attempt_log.Warn("HTTP request failed, retrying", {lib::ErrorAttr(response.error())});
    return Fail(std::move(response).error());
  }
  if (response->status_code >= 500) {
    const std::string status = response->Status();
    attempt_log.Warn("server error, retrying", {{"status", status}});
    return Fail("server error: {}", status);
  }
  if (response->status_code >= 400) LogClientError(attempt_log, request, *response);
  held = std::move(*response);
  return {};
}

}  // namespace

RetryingTransport::RetryingTransport(std::shared_ptr<HttpTransport> inner,
                                     std::vector<RequestEnhancer> enhancers,
                                     std::vector<RetryOption> retry_options)
    : inner_(std::move(inner)), enhancers_(std::move(enhancers)) {
  retry_options_.push_back(WithAttempts(kTransportAttempts));
  for (auto& option : retry_options) retry_options_.push_back(std::move(option));
}

Result<HttpResponse> RetryingTransport::RoundTrip(const HttpRequest& request) {
  HttpRequest outgoing = request;
  for (const auto& enhance : enhancers_) enhance(outgoing);
  outgoing.SetHeader("X-Request-Id", TraceID(outgoing.ctx));
  outgoing.SetHeader("User-Agent", UserAgent());

  const lib::Logger log = lib::GetLogger(outgoing.ctx);
  std::optional<HttpResponse> held;
  auto done = Retry(
      outgoing.ctx, [&] { return SendOnce(*inner_, outgoing, log, held); }, retry_options_);
  if (!done) return Fail(std::move(done).error());
  return std::move(*held);
}

std::string UserAgent() {
  return fmt::format("{} / {} {}", lib::ServiceName(), lib::Version(),
                     lib::InstallationIdentifier());
}

}  // namespace kelvane::http
