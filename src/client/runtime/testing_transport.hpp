#pragma once

// Test doubles for code that runs operations: a transport that records every request it is
// handed and answers from a script, a ClientCore that sends through it, a harness that points a
// client's configuration at it and makes the files that operations are handed, and the reading
// back of multipart bodies. Include only from tests.
//
//   auto transport = std::make_shared<testing::RecordingTransport>();
//   transport->Answer(404, R"({"msg":"no"})", {{"Content-Type", "application/json"}});
//   ClientCore core = testing::CoreOver(transport, "http://api.test/dunmor");
//   auto answer = Execute<Topology>(core, Context(), kGetTopology, &request);
//   transport->Requests()[0].url  // what was sent

#include <re2/re2.h>
#include <sys/mman.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/strings.hpp"
#include "client/runtime/client_core.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/file.hpp"
#include "http/http_client.hpp"
#include "http/http_transport.hpp"

namespace kelvane::client::runtime::testing {

class RecordingTransport final : public http::HttpTransport {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Scripts the next answer: a response (the reason phrase left to the status code) ...
  void Answer(int status, std::string body = "", Headers headers = {}) {
    http::HttpResponse response;
    response.status_code = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    Answer(std::move(response));
  }
  void Answer(http::HttpResponse response) {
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
  Result<http::HttpResponse> RoundTrip(const http::HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) {
      http::HttpResponse ok;
      ok.status_code = 200;
      return ok;
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    if (auto* error = std::get_if<Error>(&next)) return Fail(std::move(*error));
    return std::get<http::HttpResponse>(std::move(next));
  }

  std::vector<http::HttpRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<http::HttpResponse, Error>> script_;
  std::vector<http::HttpRequest> requests_;
};

// The boundary of a request's multipart Content-Type (60 lower-case hex digits), "" when the
// type is not of that form.
inline std::string MultipartBoundary(const http::HttpRequest& request) {
  std::string boundary;
  RE2::FullMatch(request.Header("Content-Type"), "multipart/form-data; boundary=([0-9a-f]{60})",
                 &boundary);
  return boundary;
}

// One part of a multipart body as it was sent.
struct SentPart {
  std::string name;          // the name of its Content-Disposition
  std::string file_name;     // its file name, "" for a plain field
  std::string content_type;  // "" when the part has none
  std::string content;

  bool operator==(const SentPart&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const SentPart& part) {
    return out << "{name=" << part.name << " filename=" << part.file_name
               << " type=" << part.content_type << " content=" << part.content << "}";
  }
};

// The parts of a multipart request, read back under the boundary of its Content-Type; fails
// when the body is not a well-formed multipart body.
inline Result<std::vector<SentPart>> MultipartParts(const http::HttpRequest& request) {
  const std::string boundary = MultipartBoundary(request);
  if (boundary.empty()) return Fail("no multipart boundary in {}", request.Header("Content-Type"));
  const std::string delimiter = "--" + boundary;
  std::string_view rest = request.body;
  if (!rest.starts_with(delimiter)) return Fail("the body does not start with its boundary");
  rest.remove_prefix(delimiter.size());
  std::vector<SentPart> parts;
  while (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);
    const size_t end = rest.find("\r\n" + delimiter);
    const size_t blank = rest.find("\r\n\r\n");
    if (end == std::string_view::npos || blank == std::string_view::npos || blank > end) {
      return Fail("part {} is not closed by a boundary", parts.size());
    }
    SentPart part;
    for (const std::string& line : base::Split(rest.substr(0, blank), "\r\n")) {
      std::string value;
      if (RE2::FullMatch(line, R"re((?i:content-type): (.*))re", &value)) {
        part.content_type = value;
      } else if (
          !RE2::FullMatch(
              line,
              R"re((?i:content-disposition): form-data; name="([^"]*)"(?:; filename="([^"]*)")?)re",
              &part.name, &part.file_name)) {
        return Fail("part {} has the header line {}", parts.size(), line);
      }
    }
    part.content = std::string(rest.substr(blank + 4, end - blank - 4));
    parts.push_back(std::move(part));
    rest.remove_prefix(end + 2 + delimiter.size());
  }
  if (rest != "--\r\n") return Fail("the body does not end with its closing boundary");
  return parts;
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
inline ClientCore CoreOver(std::shared_ptr<http::HttpTransport> transport,
                           std::string base_url = "http://api.test",
                           bool format_error_message = false) {
  auto cfg = std::make_shared<Configuration>();
  cfg->UserAgent = "kelvane-test";
  cfg->Servers.push_back(ServerConfiguration{std::move(base_url), "test server", {}});
  cfg->HTTPClient =
      std::make_shared<http::HttpClient>(std::move(transport), Context::Clock::duration::zero());
  return ClientCore{std::move(cfg), ClientTraits{TestContextKeys(), format_error_message}};
}

// A configuration of a client whose one server is `server_url` and whose HTTP client sends
// through a RecordingTransport, and the files that operations are handed.
class RecordingHarness {
 public:
  RecordingHarness(std::shared_ptr<Configuration> cfg, std::string server_url)
      : cfg_(std::move(cfg)) {
    cfg_->Servers.at(0).URL = std::move(server_url);
    cfg_->HTTPClient =
        std::make_shared<http::HttpClient>(transport_, Context::Clock::duration::zero());
  }

  const std::shared_ptr<Configuration>& Config() const { return cfg_; }
  RecordingTransport& Transport() const { return *transport_; }

  // A file open for reading at the start of `content`, known by `name` as if opened under that
  // path. It lives in memory only.
  File OpenFile(std::string name, std::string_view content) {
    // A test cannot go on without its file.
    const int fd = ::memfd_create("kelvane-test-file", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    File file = OsFile::Adopt(fd, std::move(name));
    if (!file->WriteAll(content) || !file->Rewind()) std::abort();
    files_.push_back(file);
    return file;
  }

  // The files opened since the last call.
  std::vector<File> TakeFiles() { return std::exchange(files_, {}); }

 private:
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<Configuration> cfg_;
  std::vector<File> files_;
};

}  // namespace kelvane::client::runtime::testing
