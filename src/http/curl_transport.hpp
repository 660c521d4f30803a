#pragma once

// CurlTransport: the HttpTransport that talks to the network through libcurl. Each call uses
// its own easy handle; connections, DNS answers and TLS sessions are kept in a pool that every
// call of one transport shares, so consecutive requests to one host reuse a connection. A call
// checks its context between short polls and gives up with the context's error as soon as the
// context is done. Calls from several threads are safe.
//
// The path of a request URL is sent as given: "." and ".." segments are not squashed, so an
// escaped path parameter reaches the server as the caller wrote it.
//
// Requests follow redirects (at most `max_redirects`, http and https only; libcurl drops the
// Authorization header when a redirect leaves the host). A proxy comes from the standard
// variables (ProxyFromEnvironment); loopback addresses are never proxied. The certificates that
// TLS connections trust are the system's, or those that SSL_CERT_FILE and SSL_CERT_DIR name
// (TrustStoreFromEnvironment).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "http/http_transport.hpp"

namespace kelvane::http {

struct CurlTransportOptions {
  // Time to open a connection: name resolution, TCP connect and TLS handshake together.
  Context::Clock::duration connect_timeout = std::chrono::seconds(10);
  // An idle pooled connection older than this is not reused.
  Context::Clock::duration idle_connection_timeout = std::chrono::seconds(90);
  int max_redirects = 10;
  // The most bytes of a (decoded) response body that a call keeps in memory; a longer body fails
  // the call with "response body exceeds 256 MiB".
  size_t max_response_body_bytes = size_t{256} << 20;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Sends the request's method as given (GET when empty) with its headers and body; a header
  // with an empty value is sent empty, Content-Length always comes from the body, and no Accept
  // header goes out unless the request names one. Fails with "invalid method %q", "invalid
  // header field name %q" or "invalid header field value for %q" for a request that would break
  // the message (nothing is sent), with "response body exceeds <limit>" for a body beyond
  // max_response_body_bytes, and with libcurl's description, unchanged, when no response
  // arrived.
  Result<HttpResponse> RoundTrip(const HttpRequest& request) override;

 private:
  struct Pool;
  CurlTransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

// The proxy for `url` from the environment, "" for none: HTTPS_PROXY or https_proxy for https
// addresses, HTTP_PROXY or http_proxy for http ones (HTTP_PROXY is ignored when REQUEST_METHOD is
// set, as a CGI environment may let a client choose it).
std::string ProxyFromEnvironment(std::string_view url);

// The certificates to trust, each "" for the system's own: the file that SSL_CERT_FILE names
// and the directory (of hashed certificate names) that SSL_CERT_DIR names, when set and not
// empty.
struct TrustStore {
  std::string ca_file;
  std::string ca_dir;
};
TrustStore TrustStoreFromEnvironment();

// The hosts that bypass the proxy, in libcurl's form: no_proxy or NO_PROXY (the lower-case name
// first, as curl reads them), plus localhost and the loopback addresses. "*" alone (every host)
// is kept as it is: a "*" inside a list names no host, for curl as here.
std::string NoProxyFromEnvironment();

}  // namespace kelvane::http
