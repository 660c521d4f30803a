#pragma once

// Test doubles for code that runs operations: a transport that records every request it is
// handed and answers from a script, and a ClientCore that sends through it. Include only from
// tests.
//
//   auto transport = std::make_shared<testing::RecordingTransport>();
//   transport->Answer(404, R"({"msg":"no"})", {{"Content-Type", "application/json"}});
//   ClientCore core = testing::CoreOver(transport, "http://api.test/dunmor");
//   RawAnswer answer = Run(core, Context(), call);
//   transport->Requests()[0].url  // what was sent

#include <re2/re2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/operation.hpp"
#include "lib/http_client.hpp"
#include "lib/http_transport.hpp"

namespace kelvane::client::runtime::testing {

class RecordingTransport final : public lib::HttpTransport {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Scripts the next answer: a response (the reason phrase left to the status code) ...
  void Answer(int status, std::string body = "", Headers headers = {}) {
    lib::HttpResponse response;
    response.status_code = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    Answer(std::move(response));
  }
  void Answer(lib::HttpResponse response) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::move(response));
  }
  // ... or a failure with no response.
  void FailWith(Error error) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::move(error));
  }

  // Records the request and gives the next scripted answer; "200 OK" with an empty body when the
  // script has run out.
  Result<lib::HttpResponse> RoundTrip(const lib::HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) {
      lib::HttpResponse ok;
      ok.status_code = 200;
      return ok;
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    if (auto* error = std::get_if<Error>(&next)) return Fail(std::move(*error));
    return std::get<lib::HttpResponse>(std::move(next));
  }

  std::vector<lib::HttpRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<lib::HttpResponse, Error>> script_;
  std::vector<lib::HttpRequest> requests_;
};

// The boundary of a request's multipart Content-Type (60 lower-case hex digits), "" when the
// type is not of that form.
inline std::string MultipartBoundary(const lib::HttpRequest& request) {
  std::string boundary;
  RE2::FullMatch(request.Header("Content-Type"), "multipart/form-data; boundary=([0-9a-f]{60})",
                 &boundary);
  return boundary;
}

// Context keys of a client made up for tests.
inline const base::ContextKey kTestServerIndex{"serverIndex"};
inline const base::ContextKey kTestServerOperationIndices{"serverOperationIndices"};
inline const base::ContextKey kTestServerVariables{"serverVariables"};
inline const base::ContextKey kTestServerOperationVariables{"serverOperationVariables"};

inline ServerContextKeys TestContextKeys() {
  return {&kTestServerIndex, &kTestServerOperationIndices, &kTestServerVariables,
          &kTestServerOperationVariables};
}

// A client whose one server is `base_url` and whose HTTP client sends through `transport`, with
// no time-out, no retries and the user agent "kelvane-test".
inline ClientCore CoreOver(std::shared_ptr<lib::HttpTransport> transport,
                           std::string base_url = "http://api.test",
                           bool format_error_message = false) {
  auto cfg = std::make_shared<Configuration>();
  cfg->UserAgent = "kelvane-test";
  cfg->Servers.push_back(ServerConfiguration{std::move(base_url), "test server", {}});
  cfg->HTTPClient =
      std::make_shared<lib::HttpClient>(std::move(transport), Context::Clock::duration::zero());
  return ClientCore{std::move(cfg), ClientTraits{TestContextKeys(), format_error_message}};
}

}  // namespace kelvane::client::runtime::testing
