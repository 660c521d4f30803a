// Cost of one request through the HTTP transports against a minimal keep-alive server on
// 127.0.0.1: the libcurl transport with its pooled connection, the same with a new transport
// (and so a new connection) per request, and the full platform stack (retrying transport with
// two enhancers under a client time-out). The server answers every request with 200 "ok".

#include <netinet/tcp.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/unique_fd.hpp"
#include "http/curl_transport.hpp"
#include "http/http_client.hpp"
#include "http/testing_loopback.hpp"
#include "lib/logger.hpp"

namespace {

using kelvane::http::HttpRequest;

// Serves each connection on its own thread until the client closes it.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    const auto listener = kelvane::http::testing::ListenOnLoopback(64);
    listener_ = kelvane::base::UniqueFd(listener.fd);
    port_ = listener.port;
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~KeepAliveServer() {
    stopping_ = true;
    ::shutdown(listener_.Get(), SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}/v1/things?b=2", port_); }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept(listener_.Get(), nullptr, nullptr);
      if (fd < 0) return;
      connections_.emplace_back([fd] { Serve(fd); });
    }
  }
  static void Serve(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string pending;
    char buffer[8192];
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        pending.erase(0, end + 4);  // requests here carry no body
        ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }

  kelvane::base::UniqueFd listener_;
  int port_ = -1;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

HttpRequest Get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// Runs `send` once per iteration; a failed request ends the benchmark with its error.
template <typename Send>
void MeasureRequests(benchmark::State& state, Send send) {
  for (auto _ : state) {
    auto response = send();
    if (!response) {
      state.SkipWithError(response.error().What().c_str());
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}

void BM_CurlTransportPooled(benchmark::State& state) {
  KeepAliveServer server;
  kelvane::http::CurlTransport transport;
  const HttpRequest request = Get(server.URL());
  MeasureRequests(state, [&] { return transport.RoundTrip(request); });
}
BENCHMARK(BM_CurlTransportPooled);

void BM_CurlTransportNewConnection(benchmark::State& state) {
  KeepAliveServer server;
  const HttpRequest request = Get(server.URL());
  MeasureRequests(state, [&] { return kelvane::http::CurlTransport().RoundTrip(request); });
}
BENCHMARK(BM_CurlTransportNewConnection);

void BM_PlatformClient(benchmark::State& state) {
  kelvane::lib::SendJSONTo(nullptr);  // the debug lines are not part of the measurement
  KeepAliveServer server;
  auto client = kelvane::http::GetHTTPClient(
      std::chrono::seconds(60),
      {[](HttpRequest& r) { r.SetHeader("Authorization", "Bearer token"); },
       [](HttpRequest& r) { r.SetRawQuery(r.RawQuery() + "&orgId=p1"); }});
  const HttpRequest request = Get(server.URL());
  MeasureRequests(state, [&] { return client.Do(request); });
}
BENCHMARK(BM_PlatformClient);

}  // namespace

BENCHMARK_MAIN();
