#pragma once

// Test helpers for HTTP code: a cpp-httplib server on 127.0.0.1 (an ephemeral port) that runs
// on its own thread for the life of the object, a port where nothing listens, and a log handler
// that keeps every record. Include only from tests.

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/context.hpp"
#include "base/unique_fd.hpp"
#include "http/http_request.hpp"
#include "http/testing_loopback.hpp"
#include "lib/logger.hpp"

namespace kelvane::http::testing {

class TestHttpServer {
 public:
  // `routes` registers the handlers before the server starts accepting.
  explicit TestHttpServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // Without it the server's separate header and body writes wait for delayed ACKs.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs; wait for it, boundedly.
    for (int i = 0; i < 10000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string URL(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

inline HttpRequest Request(std::string method, std::string url, std::string body = "",
                           Context ctx = Context()) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.ctx = std::move(ctx);
  return request;
}

// A port on 127.0.0.1 that was free a moment ago and has no listener.
inline int ClosedPort() {
  const LoopbackListener bound = ListenOnLoopback(0);
  ::close(bound.fd);
  return bound.port;
}

// Accepts one connection on 127.0.0.1, keeps the request's header block and the body its
// Content-Length announces, and answers 200 "ok". For checking what goes on the wire, byte for
// byte.
class RawRequestCapture {
 public:
  RawRequestCapture() {
    const LoopbackListener listener = ListenOnLoopback(1);
    listener_ = base::UniqueFd(listener.fd);
    port_ = listener.port;
    thread_ = std::thread([this] { Serve(); });
  }
  RawRequestCapture(const RawRequestCapture&) = delete;
  RawRequestCapture& operator=(const RawRequestCapture&) = delete;
  ~RawRequestCapture() {
    ::shutdown(listener_.Get(), SHUT_RDWR);  // ends a pending accept when no request came
    thread_.join();
  }

  std::string URL(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // The request line and header lines received, each ending in CRLF; call after the request has
  // been answered.
  std::string Head() const {
    std::lock_guard lock(mutex_);
    return head_;
  }
  // The body bytes received after the header block.
  std::string Body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  void Serve() {
    const int connection = ::accept(listener_.Get(), nullptr, nullptr);
    if (connection < 0) return;
    const std::string received = ReceiveHead(connection);
    const size_t head_end = received.find("\r\n\r\n");
    const std::string head = received.substr(0, head_end + 2);  // lines end in CRLF
    std::string body = head_end == std::string::npos ? "" : received.substr(head_end + 4);
    const size_t want = ContentLength(head);
    char buffer[4096];
    while (body.size() < want) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      head_ = head;
      body_ = std::move(body);
    }
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  // The Content-Length of a header block, 0 when it has none.
  static size_t ContentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }

  base::UniqueFd listener_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string head_;
  std::string body_;
};

// Keeps every record at every level; `on_record` (optional) sees each one as it arrives.
class CapturingHandler : public lib::Handler {
 public:
  bool Enabled(lib::Level) const override { return true; }
  void Handle(const lib::Record& record) override {
    std::function<void(const lib::Record&)> hook;
    {
      std::lock_guard lock(mutex_);
      records_.push_back(record);
      hook = on_record;
    }
    if (hook) hook(record);
  }
  std::vector<lib::Record> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<lib::Record> WithMessage(std::string_view message) const {
    std::vector<lib::Record> found;
    for (const auto& record : Records()) {
      if (record.message == message) found.push_back(record);
    }
    return found;
  }

  std::function<void(const lib::Record&)> on_record;

 private:
  mutable std::mutex mutex_;
  std::vector<lib::Record> records_;
};

// The plain text of an attribute of the record (its own first, then the bound ones).
inline std::optional<std::string> AttrText(const lib::Record& record, std::string_view key) {
  for (const auto* attrs : {&record.attrs, &record.bound}) {
    for (const auto& attr : *attrs) {
      if (attr.key == key) return attr.value.Text();
    }
  }
  return std::nullopt;
}

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelvane::http::testing
