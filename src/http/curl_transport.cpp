#include "http/curl_transport.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "base/strings.hpp"
#include "http/curl_api.hpp"

namespace kelvane::http {

namespace {

using Clock = Context::Clock;

// The longest a call sleeps in libcurl before it looks at its context again.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The loaded library; only called where a handle exists, i.e. after LoadCurl succeeded.
const CurlApi& Curl() { return **LoadCurl(); }

struct EasyCleanup {
  void operator()(CURL* handle) const { Curl().easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { Curl().multi_cleanup(handle); }
};
struct ShareCleanup {
  void operator()(CURLSH* handle) const { Curl().share_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Keeps an easy handle in a multi handle for the length of one transfer; removing it on every
// way out also aborts a transfer that is still running.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = Curl().multi_add_handle(multi, easy) == CURLM_OK;
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  ~MultiAttachment() {
    if (added_) Curl().multi_remove_handle(multi_, easy_);
  }
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

// libcurl's own description, letter for letter: its texts begin with names such as "SSL" or
// "OpenSSL/3.0.19", which a changed first letter would garble.
Error CurlError(CURLcode code, const char* detail) {
  return Error(detail != nullptr && detail[0] != '\0' ? detail : Curl().easy_strerror(code));
}

std::string GetEnvAny(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

bool IsToken(std::string_view text) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kSymbols.find(ch) != std::string_view::npos;
  });
}

bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

Result<void> ValidateHeader(std::string_view name, std::string_view value) {
  if (!IsToken(name)) return Fail("invalid header field name {}", base::Quote(name));
  if (!IsValidHeaderValue(value)) {
    return Fail("invalid header field value for {}", base::Quote(name));
  }
  return {};
}

bool HasHeader(const HttpRequest& request, std::string_view name) {
  const std::string wanted = base::AsciiLower(name);
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return base::AsciiLower(h.first) == wanted; });
}

// The method as it goes on the wire: as given (methods are case-sensitive), GET when empty.
std::string WireMethod(const HttpRequest& request) {
  return request.method.empty() ? "GET" : request.method;
}

bool SendsBody(const HttpRequest& request) {
  const std::string method = WireMethod(request);
  if (method == "HEAD") return false;
  return !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

// The request's headers in libcurl's form, with libcurl's own additions that a plain HTTP client
// would not send switched off.
Result<HeaderList> BuildHeaderList(const HttpRequest& request) {
  HeaderList list;
  auto append = [&](const std::string& line) -> Result<void> {
    curl_slist* extended = Curl().slist_append(list.get(), line.c_str());
    if (extended == nullptr) return Fail("cannot build the request headers");
    list.release();
    list.reset(extended);
    return {};
  };
  for (const auto& [name, value] : request.headers) {
    KELVANE_CHECK(ValidateHeader(name, value));
    // The length always comes from the body itself.
    if (base::AsciiLower(name) == "content-length") continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    KELVANE_CHECK(append(value.empty() ? name + ";" : name + ": " + value));
  }
  if (!HasHeader(request, "Expect")) KELVANE_CHECK(append("Expect:"));
  // libcurl would otherwise add "Accept: */*"; a request carries only the Accept it names.
  if (!HasHeader(request, "Accept")) KELVANE_CHECK(append("Accept:"));
  if (SendsBody(request) && !HasHeader(request, "Content-Type")) {
    KELVANE_CHECK(append("Content-Type:"));
  }
  return list;
}

// What the header and body callbacks collect. A new status line (an interim 1xx answer, or a
// redirect that is followed) starts the response afresh.
struct ResponseSink {
  HttpResponse response;
  size_t max_body_bytes = 0;
  bool body_too_long = false;

  void OnHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      response = HttpResponse{};
      const size_t code_start = line.find(' ');
      if (code_start == std::string_view::npos) return;
      std::string_view rest = line.substr(code_start + 1);
      const size_t reason_start = rest.find(' ');
      if (reason_start != std::string_view::npos) {
        response.reason = std::string(base::TrimSpace(rest.substr(reason_start + 1)));
      }
      return;
    }
    if (line.empty()) return;
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      response.headers.back().second += " " + std::string(base::TrimSpace(line));
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(base::TrimSpace(line.substr(colon + 1))));
  }

  static size_t Header(char* data, size_t size, size_t count, void* user) {
    static_cast<ResponseSink*>(user)->OnHeaderLine(std::string_view(data, size * count));
    return size * count;
  }
  // Returning less than it was handed makes libcurl abort the transfer.
  static size_t Body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ResponseSink*>(user);
    if (size * count > sink->max_body_bytes - sink->response.body.size()) {
      sink->body_too_long = true;
      return 0;
    }
    sink->response.body.append(data, size * count);
    return size * count;
  }
};

long Milliseconds(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// How long the next poll may sleep: the poll interval, or less when the deadline is nearer.
int PollTimeoutMs(const Context& ctx) {
  auto wait = std::chrono::duration_cast<Clock::duration>(kPollInterval);
  if (auto deadline = ctx.Deadline()) wait = std::min(wait, *deadline - Clock::now());
  return static_cast<int>(std::max(1L, Milliseconds(wait)));
}

Error BodyTooLongError(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (limit % kMiB == 0) return MakeError("response body exceeds {} MiB", limit / kMiB);
  return MakeError("response body exceeds {} bytes", limit);
}

bool IsHttps(std::string_view url) { return base::AsciiLower(url.substr(0, 8)) == "https://"; }

}  // namespace

// The connection, DNS and TLS-session caches that every call of one transport shares, with the
// locks libcurl asks for when several calls run at once.
struct CurlTransport::Pool {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ShareHandle share;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[data].unlock();
  }

  Pool() : share(LoadCurl() ? Curl().share_init() : nullptr) {
    if (!share) return;  // calls then simply open their own connections
    Curl().share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Pool::Lock);
    Curl().share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    Curl().share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    Curl().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    Curl().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    Curl().share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(options) {
  pool_ = std::make_unique<Pool>();
}

CurlTransport::~CurlTransport() = default;

namespace {

// Everything one transfer owns. The easy handle is declared last so that it is cleaned up
// first, while the header list, buffers and texts it points at still exist.
struct Transfer {
  HeaderList headers;
  ResponseSink sink;
  std::string proxy;
  std::string no_proxy;
  TrustStore trust;
  char error[CURL_ERROR_SIZE] = {};
  EasyHandle easy;
};

Result<void> SetMethodAndBody(CURL* easy, const HttpRequest& request) {
  const std::string method = WireMethod(request);
  if (!IsToken(method)) return Fail("invalid method {}", base::Quote(request.method));
  std::string_view curl_method = "GET";
  if (method == "HEAD") {
    Curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_method = "HEAD";
  } else if (SendsBody(request)) {
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_method = "POST";
  } else {
    Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // Only another method is named explicitly: libcurl's own POST turns into GET after a 301, 302
  // or 303, as other HTTP clients do, which a named method would not.
  if (method != curl_method) Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  return {};
}

}  // namespace

Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& request) {
  KELVANE_CHECK(request.ctx.Err());
  KELVANE_CHECK(LoadCurl());
  Transfer transfer;
  transfer.easy.reset(Curl().easy_init());
  MultiHandle multi(Curl().multi_init());
  if (!transfer.easy || !multi) return Fail("cannot create an HTTP transfer");
  KELVANE_TRY(transfer.headers, BuildHeaderList(request));
  transfer.proxy = ProxyFromEnvironment(request.url);
  transfer.no_proxy = NoProxyFromEnvironment();
  transfer.trust = TrustStoreFromEnvironment();

  CURL* easy = transfer.easy.get();
  Curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
  Curl().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options_.max_redirects > 0 ? 1L : 0L);
  Curl().easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(options_.connect_timeout));
  Curl().easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           options_.idle_connection_timeout)
                                           .count()));
  Curl().easy_setopt(easy, CURLOPT_PROXY, transfer.proxy.c_str());
  Curl().easy_setopt(easy, CURLOPT_NOPROXY, transfer.no_proxy.c_str());
  Curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Each one left unset keeps libcurl's default, the system's store.
  if (!transfer.trust.ca_file.empty()) {
    Curl().easy_setopt(easy, CURLOPT_CAINFO, transfer.trust.ca_file.c_str());
  }
  if (!transfer.trust.ca_dir.empty()) {
    Curl().easy_setopt(easy, CURLOPT_CAPATH, transfer.trust.ca_dir.c_str());
  }
  if (!HasHeader(request, "Accept-Encoding")) Curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (pool_->share) Curl().easy_setopt(easy, CURLOPT_SHARE, pool_->share.get());
  Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  KELVANE_CHECK(SetMethodAndBody(easy, request));
  Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ResponseSink::Header);
  Curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer.sink);
  Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ResponseSink::Body);
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.sink);
  // The limit counts the body bytes as they arrive, decoded: a declared length would not hold
  // for compressed bodies, and answers without a body (HEAD, 304) may declare any length.
  transfer.sink.max_body_bytes = options_.max_response_body_bytes;

  MultiAttachment attachment(multi.get(), easy);
  if (!attachment.added()) return Fail("cannot start an HTTP transfer");
  int running = 1;
  while (true) {
    CURLMcode step = Curl().multi_perform(multi.get(), &running);
    if (step != CURLM_OK) return Fail("{}", Curl().multi_strerror(step));
    if (running == 0) break;
    KELVANE_CHECK(request.ctx.Err());
    step = Curl().multi_poll(multi.get(), nullptr, 0, PollTimeoutMs(request.ctx), nullptr);
    if (step != CURLM_OK) return Fail("{}", Curl().multi_strerror(step));
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi.get(), &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      result = message->data.result;
    }
  }
  if (transfer.sink.body_too_long) {
    return Fail(BodyTooLongError(options_.max_response_body_bytes));
  }
  if (result != CURLE_OK) return Fail(CurlError(result, transfer.error));
  long status = 0;
  Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.sink.response.status_code = static_cast<int>(status);
  return std::move(transfer.sink.response);
}

std::string ProxyFromEnvironment(std::string_view url) {
  if (IsHttps(url)) return GetEnvAny({"HTTPS_PROXY", "https_proxy"});
  if (std::getenv("REQUEST_METHOD") != nullptr) return GetEnvAny({"http_proxy"});
  return GetEnvAny({"HTTP_PROXY", "http_proxy"});
}

TrustStore TrustStoreFromEnvironment() {
  return TrustStore{GetEnvAny({"SSL_CERT_FILE"}), GetEnvAny({"SSL_CERT_DIR"})};
}

std::string NoProxyFromEnvironment() {
  std::string hosts = GetEnvAny({"no_proxy", "NO_PROXY"});
  // libcurl reads "*" as every host only when it is the whole list; loopback is in it already.
  if (hosts == "*") return hosts;
  if (!hosts.empty()) hosts += ",";
  return hosts + "localhost,127.0.0.1,::1";
}

}  // namespace kelvane::http
