/*
 * Runs CurlTransport against servers inside the test process on loopback: httplib servers where
 * status, headers and body matter, raw sockets where the exact bytes or the mere arrival of a
 * request do. Calls are made on the test's thread while handlers run on server threads, so what
 * both sides touch sits behind a mutex, an atomic or a Gate, and is declared before the server
 * that uses it. Tests that depend on proxy or certificate variables set them with ScopedEnv before
 * the call, so the outcome does not hang on the machine's own settings for them.
 */
#include "http/curl_transport.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <sstream>

#include "base/testing_util.hpp"
#include "http/http_client.hpp"
#include "http/testing_http_server.hpp"

namespace kelvane::http {
namespace {

using namespace std::chrono_literals;
using testing::Request;
using testing::ScopedEnv;
using testing::TestHttpServer;

// Holds a handler until the test opens it (at most 10 s, so a failing test cannot hang).
class Gate {
 public:
  // Opening is one-way: nothing sets open_ back to false, so a Wait that starts after Open returns
  // at once.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before the first sleep, so an earlier Open is not
    // missed and a spurious wake-up does not end the wait. When the 10 s run out the handler
    // simply goes on, as if the gate were open.
    changed_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers every method on /echo with what it received.
void EchoRoutes(httplib::Server& server) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // POST gets a status of its own, so a test can tell that the server's status comes through and
    // not a fixed 200.
    res.status = req.method == "POST" ? 201 : 200;
    res.set_header("X-Answer", "42");
    res.set_content(fmt::format("{} {} type=[{}] custom=[{}] body=[{}]", req.method, req.target,
                                req.get_header_value("Content-Type"),
                                req.get_header_value("X-Custom"), req.body),
                    "text/plain");
  };
  // httplib also serves HEAD from the Get handlers; the HEAD request of the first test relies on
  // that.
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Put("/echo", echo);
  server.Patch("/echo", echo);
  server.Delete("/echo", echo);
}

TEST(CurlTransportTest, SendsAnyMethodWithHeadersAndBody) {
  TestHttpServer server(EchoRoutes);
  CurlTransport transport;
  struct Case {
    const char* method;
    const char* body;
    int want_status;
    const char* want_body;
  };
  for (const Case& c : {
           // The empty type=[] matters in the rows with a body: libcurl labels posted data as a
           // form unless told otherwise, and the transport must not let that through. The PATCH
           // and DELETE rows show that a method without a body still goes out under its own name.
           Case{"GET", "", 200, "GET /echo?q=1 type=[] custom=[c] body=[]"},
           Case{"POST", "{\"a\":1}", 201, "POST /echo?q=1 type=[] custom=[c] body=[{\"a\":1}]"},
           Case{"PUT", "x", 200, "PUT /echo?q=1 type=[] custom=[c] body=[x]"},
           Case{"PATCH", "", 200, "PATCH /echo?q=1 type=[] custom=[c] body=[]"},
           Case{"DELETE", "", 200, "DELETE /echo?q=1 type=[] custom=[c] body=[]"},
       }) {
    HttpRequest request = Request(c.method, server.URL("/echo?q=1"), c.body);
    request.SetHeader("X-Custom", "c");
    auto response = transport.RoundTrip(request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().What();
    EXPECT_EQ(response->status_code, c.want_status) << c.method;
    EXPECT_EQ(response->body, c.want_body);
    // The server sends "X-Answer"; asking for "x-answer" shows that the lookup ignores case.
    EXPECT_EQ(response->Header("x-answer"), "42");
    EXPECT_EQ(response->Header("Content-Type"), "text/plain");
  }

  HttpRequest typed = Request("POST", server.URL("/echo"), "k=v");
  typed.SetHeader("Content-Type", "application/json");
  auto response = transport.RoundTrip(typed);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->Status(), "201 Created");
  EXPECT_EQ(response->body, "POST /echo type=[application/json] custom=[] body=[k=v]");

  // The answer to HEAD may announce the length of the echo text but carries none of it, so the
  // call has to finish without waiting for those bytes.
  HttpRequest head = Request("HEAD", server.URL("/echo"));
  response = transport.RoundTrip(head);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body, "");
}

TEST(CurlTransportTest, PutsTheRequestOnTheWireAsGiven) {
  testing::RawRequestCapture capture;
  HttpRequest request = Request("POST", capture.URL("/p?q=1"), "{}");
  // libcurl takes "Name:" with nothing after it as an order to drop the header, so an empty value
  // needs special handling to reach the wire as "X-Request-Id:".
  request.SetHeader("X-Request-Id", "");
  request.SetHeader("Authorization", "Bearer t");
  request.SetHeader("Content-Length", "999");  // the body decides
  auto response = CurlTransport().RoundTrip(request);
  ASSERT_TRUE(response) << response.error().What();
  EXPECT_EQ(response->body, "ok");
  const std::string head = capture.Head();
  EXPECT_TRUE(head.starts_with("POST /p?q=1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nX-Request-Id:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 2"), std::string::npos) << head;
  EXPECT_EQ(head.find("999"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;

  // Methods go out as given, a body does not turn them into POST.
  for (const char* method : {"GET", "propfind"}) {
    testing::RawRequestCapture with_body;
    ASSERT_TRUE(CurlTransport().RoundTrip(Request(method, with_body.URL("/b"), "q")));
    EXPECT_TRUE(with_body.Head().starts_with(std::string(method) + " /b HTTP/1.1\r\n"))
        << with_body.Head();
    EXPECT_NE(with_body.Head().find("\r\nContent-Length: 1\r\n"), std::string::npos);
  }
}

TEST(CurlTransportTest, SendsAnAcceptHeaderOnlyWhenTheRequestNamesOne) {
  struct Case {
    // nullptr and "" are different cases: without the header no Accept line goes out, with an
    // empty value the line "Accept:" does.
    const char* accept;  // nullptr: the request names none
    const char* want;    // the Accept lines of the header block
  };
  for (const Case& c : {
           Case{nullptr, ""},
           Case{"application/json", "Accept: application/json\r\n"},
           Case{"text/csv", "Accept: text/csv\r\n"},
           Case{"", "Accept:\r\n"},
       }) {
    testing::RawRequestCapture capture;
    HttpRequest request = Request("GET", capture.URL("/a"));
    if (c.accept != nullptr) request.SetHeader("Accept", c.accept);
    ASSERT_TRUE(CurlTransport().RoundTrip(request));
    std::string lines;
    std::istringstream head(capture.Head());
    for (std::string line; std::getline(head, line);) {
      // getline removes the "\n" but leaves the "\r", so adding "\n" restores the line as sent,
      // for example "Accept: text/csv\r\n". Matches are appended, so a second Accept line would
      // also fail the comparison.
      if (line.starts_with("Accept:")) lines += line + "\n";
    }
    EXPECT_EQ(lines, c.want) << capture.Head();
  }
}

TEST(CurlTransportTest, SendsThePathAsGivenWithoutSquashingDotSegments) {
  testing::RawRequestCapture capture;
  // By default libcurl resolves dot segments before it sends, which would turn "/a/../b" into
  // "/b". The escaped "%2E%2E" checks that escapes are not decoded on the way either.
  auto response = CurlTransport().RoundTrip(Request("GET", capture.URL("/a/../b/./c/%2E%2E?x=1")));
  ASSERT_TRUE(response) << response.error().What();
  EXPECT_TRUE(capture.Head().starts_with("GET /a/../b/./c/%2E%2E?x=1 HTTP/1.1\r\n"))
      << capture.Head();
}

TEST(CurlTransportTest, AResponseBodyBeyondTheLimitFailsTheCall) {
  constexpr size_t kMiB = size_t{1} << 20;
  TestHttpServer server([](httplib::Server& s) {
    // n bytes with a declared length; as text/plain they go compressed.
    s.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'),
                      req.get_param_value("type"));
    });
    // n bytes without a declared length.
    s.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      const size_t n = std::stoul(req.get_param_value("n"));
      res.set_chunked_content_provider(
          "application/octet-stream", [n](size_t offset, httplib::DataSink& sink) {
            // offset is the number of bytes sent so far. For n = 1048577 the provider is called
            // for sixteen pieces of 65536 bytes, then with offset 1048576 for a last piece of 1
            // byte, after which done() ends the body.
            const std::string piece(std::min<size_t>(n - offset, 65536), 'y');
            sink.write(piece.data(), piece.size());
            if (offset + piece.size() == n) sink.done();
            return true;
          });
    });
  });
  struct Case {
    size_t limit;
    std::string path;
    size_t want_size;  // 0: the call fails
    const char* want_error;
  };
  const std::string over = std::to_string(kMiB + 1);
  // The limit is inclusive: 1048576 bytes pass under a limit of 1 MiB and 1048577 fail, with or
  // without a declared length. The text/plain row compresses to far less than the limit, so its
  // failure shows that decoded bytes are counted. The last row pins the wording for a limit that
  // is no whole number of MiB.
  const Case cases[] = {
      {kMiB, "/sized?type=application/octet-stream&n=" + std::to_string(kMiB), kMiB, ""},
      {kMiB, "/sized?type=application/octet-stream&n=" + over, 0, "response body exceeds 1 MiB"},
      {kMiB, "/sized?type=text/plain&n=" + over, 0, "response body exceeds 1 MiB"},
      {kMiB, "/chunked?n=" + std::to_string(kMiB), kMiB, ""},
      {kMiB, "/chunked?n=" + over, 0, "response body exceeds 1 MiB"},
      {1000, "/chunked?n=1001", 0, "response body exceeds 1000 bytes"},
  };
  for (const Case& c : cases) {
    CurlTransport transport({.max_response_body_bytes = c.limit});
    auto response = transport.RoundTrip(Request("GET", server.URL(c.path)));
    if (c.want_size > 0) {
      ASSERT_TRUE(response) << c.path << ": " << response.error().What();
      EXPECT_EQ(response->body.size(), c.want_size) << c.path;
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error().What(), c.want_error) << c.path;
    }
  }
  // A HEAD answer announces a length but carries no body.
  auto head =
      CurlTransport({.max_response_body_bytes = 1000})
          .RoundTrip(Request("HEAD", server.URL("/sized?type=application/octet-stream&n=5000")));
  // The announced 5000 bytes are above the limit of 1000, yet the call succeeds: a length in the
  // header of a HEAD answer must not count as a body.
  ASSERT_TRUE(head) << head.error().What();
  EXPECT_EQ(head->Header("Content-Length"), "5000");
  EXPECT_EQ(CurlTransportOptions{}.max_response_body_bytes, 256 * kMiB);
}

TEST(CurlTransportTest, ReusesItsConnectionAcrossCalls) {
  // Declared before the server, so that they outlive it: its handler threads refer to both.
  std::vector<int> client_ports;
  std::mutex mutex;
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/port", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The client's port identifies the connection: requests over one kept connection show the
      // same port, while a new connection would normally come from another.
      client_ports.push_back(req.remote_port);
      res.set_content("ok", "text/plain");
    });
  });
  // One transport must serve all three calls, since the pool belongs to the transport; a temporary
  // one per call would connect anew each time.
  CurlTransport transport;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(transport.RoundTrip(Request("GET", server.URL("/port"))));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(client_ports.size(), 3u);
  EXPECT_EQ(client_ports[0], client_ports[1]);
  EXPECT_EQ(client_ports[1], client_ports[2]);
}

TEST(CurlTransportTest, FollowsRedirectsAndKeepsStatusAndReasonOfTheLastAnswer) {
  TestHttpServer server([](httplib::Server& s) {
    // set_redirect answers 302 with "Location: /new", so the call sees two header blocks, one for
    // each answer.
    s.Get("/old",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
  });
  auto response = CurlTransport().RoundTrip(Request("GET", server.URL("/old")));
  ASSERT_TRUE(response) << response.error().What();
  EXPECT_EQ(response->Status(), "404 Not Found");
  EXPECT_EQ(response->body, "gone");
  // The Location header came with the 302. Finding it here would mean that headers of the earlier
  // answer leak into the last one.
  EXPECT_EQ(response->Header("Location"), "");
}

TEST(CurlTransportTest, RefusesHeadersThatWouldBreakTheMessage) {
  // Atomic because the handler counts on a server thread while the test reads on its own.
  std::atomic<int> hits = 0;
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  });
  CurlTransport transport;
  struct Case {
    const char* method;
    const char* name;
    const char* value;
    const char* want;
  };
  for (const Case& c : {
           // Each row breaks one part: a line break in the value would start a header of its own,
           // a space or nothing at all is no valid name, and a line break in the method would slip
           // in a header before the real ones. The last row has a valid header, so only the method
           // can be the reason. The expected texts quote the input with its line breaks escaped.
           Case{"GET", "X-Bad", "a\r\nInjected: 1", "invalid header field value for \"X-Bad\""},
           Case{"GET", "Bad Name", "v", "invalid header field name \"Bad Name\""},
           Case{"GET", "", "v", "invalid header field name \"\""},
           Case{"GET /x HTTP/1.1\r\nX:", "X-Ok", "v", "invalid method \"GET /x HTTP/1.1\\r\\nX:\""},
       }) {
    HttpRequest request = Request(c.method, server.URL("/x"));
    // Written straight into the list, so the test does not depend on what SetHeader does with such
    // names and values.
    request.headers.emplace_back(c.name, c.value);
    auto response = transport.RoundTrip(request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().What(), c.want);
  }
  HttpRequest nul = Request("GET", server.URL("/x"));
  // The explicit length 3 keeps the zero byte and the "b"; built from the bare literal, the string
  // would end at "a" and be a valid value.
  nul.headers.emplace_back("X-Nul", std::string("a\0b", 3));
  auto refused = transport.RoundTrip(nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "invalid header field value for \"X-Nul\"");
  // None of the refused requests reached the handler, so the check comes before anything is sent.
  EXPECT_EQ(hits, 0);
}

TEST(CurlTransportTest, ADoneContextEndsTheCallWithItsError) {
  Gate gate;
  Context ctx;
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
      // Canceling from inside the handler guarantees that the request has arrived and that the
      // client is waiting for its answer, without any sleep in the test.
      ctx.Cancel();  // the request is in flight now
      gate.Wait();
      res.set_content("late", "text/plain");
    });
  });
  CurlTransport transport;
  auto canceled = transport.RoundTrip(Request("GET", server.URL("/hang"), "", ctx));
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(base::CanceledError())) << canceled.error().What();

  // Already done: nothing is sent.
  auto before = transport.RoundTrip(Request("GET", server.URL("/hang"), "", ctx));
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().Is(base::CanceledError()));
  // Lets the handler of the first call return, so that shutting the server down need not wait for
  // the gate's 10 s.
  gate.Open();
}

TEST(CurlTransportTest, TheClientTimeOutBoundsTheWholeCall) {
  Gate gate;
  TestHttpServer server([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response&) { gate.Wait(); });
  });
  HttpClient client(std::make_shared<CurlTransport>(), 100ms);
  auto response = client.Do(Request("GET", server.URL("/slow?k=secret")));
  // Opened before the assertions, because a failing ASSERT leaves the test at once and the handler
  // would then hold the server until the gate gives up.
  gate.Open();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(base::DeadlineExceededError()));
  // The client adds the method and URL in front and masks the query value, while Is above still
  // recognizes the error underneath.
  EXPECT_EQ(response.error().What(),
            "Get \"" + server.URL("/slow?k=xxxxx") + "\": context deadline exceeded");
}

// A self-signed certificate for 127.0.0.1 and its key, made afresh: no certificate store
// trusts it unless told to.
struct SelfSigned {
  // These initializers run before the constructor body, which therefore finds both objects
  // allocated and only fills them in.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), &EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{X509_new(), &X509_free};

  SelfSigned() {
    X509* c = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extensions added below.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    // Valid from an hour ago until an hour from now, so a small clock difference does not matter.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("kelvane test"), -1, -1, 0);
    // Issuer and subject are the same name, which is what makes the certificate self-signed.
    X509_set_issuer_name(c, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      // X509_add_ext stores a copy, so the extension made here still has to be freed; -1 appends
      // it at the end.
      X509_add_ext(c, extension, -1);
      X509_EXTENSION_free(extension);
    }
    // Signing comes last, as the signature covers all the fields set above; a later change would
    // invalidate it.
    X509_sign(c, key.get(), EVP_sha256());
  }

  std::string Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), cert.get());
    char* data = nullptr;
    // data points into the buffer owned by the BIO, so the text is copied into the string before
    // the BIO is freed on return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }
  // The name under which a certificate directory holds it: its subject's hash and ".0".
  std::string HashedName() const {
    // OpenSSL finds a certificate in a directory by this file name: the hash as eight hex digits,
    // padded with zeros, so 0x1a2b would give "00001a2b.0".
    return fmt::format("{:08x}.0", X509_subject_name_hash(cert.get()));
  }
};

// An HTTPS server on 127.0.0.1 with the certificate, answering GET /x with "secure".
class TlsServer {
 public:
  explicit TlsServer(const SelfSigned& identity)
      : server_(identity.cert.get(), identity.key.get()) {
    server_.Get("/x", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    // The port is bound before the thread starts, so URL() is right as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server accepts connections, for at most 10000 sleeps of 1 ms, so that a
    // first request does not race with the start.
    for (int i = 0; i < 10000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() {
    // stop() makes listen_after_bind return, which lets the thread end; it must be joined before
    // server_, which it uses, is destroyed.
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return fmt::format("https://127.0.0.1:{}/x", port_); }

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
};

TEST(CurlTransportTest, TrustsTheCertificatesThatSslCertFileOrDirNames) {
  const SelfSigned identity;
  const base::testing::TempDir tmp;
  const std::string file = tmp.Write("ca.pem", identity.Pem());
  // The same certificate is stored twice: as a plain file for SSL_CERT_FILE and under its hashed
  // name for SSL_CERT_DIR, where any other name would not be found.
  tmp.Write("certs/" + identity.HashedName(), identity.Pem());
  const std::string dir = tmp.Path("certs");
  const std::string other_dir = tmp.MakeDir("empty");
  const std::string missing = tmp.Path("missing.pem");
  TlsServer server(identity);

  struct Case {
    const char* ssl_cert_file;  // nullptr: unset
    const char* ssl_cert_dir;
    const char* want_error;  // "": the call succeeds; else the start of libcurl's own text
  };
  for (const Case& c : {
           // Empty variables behave like unset ones. A file that holds the certificate is enough
           // even beside a directory that does not. A file that cannot be read fails while TLS is
           // being set up, hence the different text in the last row.
           Case{nullptr, nullptr, "SSL certificate problem: self-signed certificate"},
           Case{"", "", "SSL certificate problem: self-signed certificate"},
           Case{file.c_str(), nullptr, ""},
           Case{nullptr, dir.c_str(), ""},
           Case{"", dir.c_str(), ""},
           Case{file.c_str(), other_dir.c_str(), ""},
           Case{nullptr, other_dir.c_str(), "SSL certificate problem: self-signed certificate"},
           Case{missing.c_str(), nullptr, "error setting certificate file: "},
       }) {
    ScopedEnv cert_file("SSL_CERT_FILE", c.ssl_cert_file);
    ScopedEnv cert_dir("SSL_CERT_DIR", c.ssl_cert_dir);
    const std::string label = fmt::format("SSL_CERT_FILE={} SSL_CERT_DIR={}",
                                          c.ssl_cert_file ? c.ssl_cert_file : "(unset)",
                                          c.ssl_cert_dir ? c.ssl_cert_dir : "(unset)");
    // A new transport for each case: a pooled connection or TLS session made under the previous
    // case's trust could otherwise answer this one.
    auto response = CurlTransport().RoundTrip(Request("GET", server.URL()));
    if (std::string_view(c.want_error).empty()) {
      ASSERT_TRUE(response) << label << ": " << response.error().What();
      EXPECT_EQ(response->body, "secure") << label;
    } else {
      ASSERT_FALSE(response) << label;
      EXPECT_TRUE(response.error().What().starts_with(c.want_error))
          << label << ": " << response.error().What();
    }
  }
}

TEST(CurlTransportTest, FailuresKeepTheLibrarysOwnText) {
  auto refused = CurlTransport().RoundTrip(
      Request("GET", fmt::format("http://127.0.0.1:{}/x", testing::ClosedPort())));
  ASSERT_FALSE(refused);
  // Only the start is compared, as the rest of the text contains the port and may contain timings
  // that change from run to run.
  EXPECT_TRUE(refused.error().What().starts_with("Failed to connect to 127.0.0.1 port "))
      << refused.error().What();
}

TEST(CurlTransportTest, UsesTheProxyOfTheEnvironmentButNeverForLoopback) {
  std::vector<std::string> seen_hosts;
  std::mutex mutex;
  TestHttpServer proxy([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen_hosts.push_back(req.get_header_value("Host"));
      res.set_content("via proxy", "text/plain");
    });
  });
  // nullptr removes the variable for the length of the test. With REQUEST_METHOD set, HTTP_PROXY
  // would be ignored and the expectations below would fail.
  ScopedEnv request_method("REQUEST_METHOD", nullptr);
  ScopedEnv upper("HTTP_PROXY", proxy.URL("").c_str());
  ScopedEnv lower("http_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  ScopedEnv no_proxy_lower("no_proxy", nullptr);
  EXPECT_EQ(ProxyFromEnvironment("http://api.example.com/x"), proxy.URL(""));
  // HTTP_PROXY does not serve https addresses, here with the scheme in capitals.
  EXPECT_EQ(ProxyFromEnvironment("HTTPS://api.example.com/x"), "");
  EXPECT_EQ(NoProxyFromEnvironment(), "localhost,127.0.0.1,::1");

  CurlTransport transport;
  // Names under .invalid are reserved and never resolve, so an answer can only have come through
  // the proxy.
  auto proxied = transport.RoundTrip(Request("GET", "http://api.example.invalid/v1"));
  ASSERT_TRUE(proxied) << proxied.error().What();
  EXPECT_EQ(proxied->body, "via proxy");

  // Loopback goes direct even with a proxy set: the proxy server sees a plain request.
  auto direct = transport.RoundTrip(Request("GET", proxy.URL("/direct")));
  ASSERT_TRUE(direct);
  {
    // The inner block releases the lock before the next call, since the proxy's handler needs the
    // same mutex to record a request.
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen_hosts.size(), 2u);
    EXPECT_EQ(seen_hosts[0], "api.example.invalid");
    EXPECT_EQ(seen_hosts[1], fmt::format("127.0.0.1:{}", proxy.port()));
  }

  // Set after the transport was built and used, so the failure below shows that the bypass list is
  // read again for a later call. The entry "example.invalid" also covers its subdomain
  // api.example.invalid, which then goes direct and does not resolve.
  ScopedEnv bypass("NO_PROXY", "example.invalid");
  EXPECT_EQ(NoProxyFromEnvironment(), "example.invalid,localhost,127.0.0.1,::1");
  EXPECT_FALSE(transport.RoundTrip(Request("GET", "http://api.example.invalid/v1")));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen_hosts.size(), 2u);
}

// A proxy that only records: it accepts every connection on 127.0.0.1, keeps the request head
// that comes on it and answers 502, so that a test sees whether, and with what, a request went
// through it.
class RecordingProxy {
 public:
  RecordingProxy() {
    const testing::LoopbackListener listener = testing::ListenOnLoopback(8);
    listener_ = listener.fd;
    port_ = listener.port;
    // Started last, because Serve reads listener_ as soon as it runs.
    thread_ = std::thread([this] { Serve(); });
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;
  ~RecordingProxy() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the pending accept
    // Joined between shutdown and close: closing first would free the descriptor number for reuse
    // while Serve may still be calling accept on it.
    thread_.join();
    ::close(listener_);
  }

  std::string URL() const { return fmt::format("http://127.0.0.1:{}", port_); }
  // One request head (request line and header lines) per connection accepted.
  std::vector<std::string> Heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Serve() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      const std::string head = testing::ReceiveHead(connection);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so once a call has returned with the proxy's answer
        // its head is already in Heads().
        heads_.push_back(head);
      }
      // Every connection serves one request and is then closed. "Connection: close" tells the
      // client not to reuse it, and the zero length completes the answer without a body.
      // MSG_NOSIGNAL turns a client that has already hung up into a failed send instead of a
      // SIGPIPE that would end the test process.
      static constexpr std::string_view kAnswer =
          "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = -1;
  // Started in the constructor body and joined in the destructor body, so the members declared
  // after it exist for as long as the thread runs.
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

TEST(CurlTransportTest, ABypassListOfAStarAloneKeepsEveryRequestAwayFromTheProxy) {
  constexpr const char* kLoopback = "localhost,127.0.0.1,::1";
  struct Case {
    const char* name;
    const char* upper;  // NO_PROXY, nullptr: unset
    const char* lower;  // no_proxy, nullptr: unset
    std::string want_list;
    bool want_proxied;
  };
  // In the fourth row the lists are not merged: no_proxy replaces NO_PROXY, and "*" comes back
  // without the loopback names. The last row shows the opposite: with a second entry the star
  // matches nothing, the loopback names are added and the request is proxied.
  const Case cases[] = {
      {"no bypass list", nullptr, nullptr, kLoopback, true},
      {"NO_PROXY=*", "*", nullptr, "*", false},
      {"no_proxy=*", nullptr, "*", "*", false},
      {"no_proxy before NO_PROXY, as curl reads them", "other.invalid", "*", "*", false},
      {"an empty no_proxy counts as unset", "*", "", "*", false},
      {"a list that names the host", "example.invalid", nullptr,
       std::string("example.invalid,") + kLoopback, false},
      {"a star inside a list names no host", "*,other.invalid", nullptr,
       std::string("*,other.invalid,") + kLoopback, true},
  };
  ScopedEnv request_method("REQUEST_METHOD", nullptr);
  for (const Case& c : cases) {
    for (const bool https : {false, true}) {
      const std::string label = fmt::format("{} ({})", c.name, https ? "https" : "http");
      // A new proxy for each run, so that its heads belong to this case and scheme alone.
      RecordingProxy proxy;
      // Only the variable of the scheme under test names the proxy; the other three are unset, so
      // a request through the proxy proves that the right one was read.
      ScopedEnv http_upper("HTTP_PROXY", https ? nullptr : proxy.URL().c_str());
      ScopedEnv http_lower("http_proxy", nullptr);
      ScopedEnv https_upper("HTTPS_PROXY", https ? proxy.URL().c_str() : nullptr);
      ScopedEnv https_lower("https_proxy", nullptr);
      ScopedEnv upper("NO_PROXY", c.upper);
      ScopedEnv lower("no_proxy", c.lower);
      EXPECT_EQ(NoProxyFromEnvironment(), c.want_list) << label;

      HttpRequest request =
          Request("GET", fmt::format("{}://api.example.invalid/v1", https ? "https" : "http"));
      request.SetHeader("Authorization", "Bearer secret");
      // Without the proxy the name does not resolve and the call fails; through it, the proxy
      // answers 502.
      const auto response = CurlTransport().RoundTrip(request);
      const std::vector<std::string> heads = proxy.Heads();
      if (!c.want_proxied) {
        EXPECT_TRUE(heads.empty()) << label << ": " << (heads.empty() ? "" : heads[0]);
        EXPECT_FALSE(response) << label;
        continue;
      }
      ASSERT_EQ(heads.size(), 1u) << label;
      if (https) {
        // The tunnel is asked for; the request itself would travel inside it.
        EXPECT_TRUE(heads[0].starts_with("CONNECT api.example.invalid:443 HTTP/1.1\r\n"))
            << label << ": " << heads[0];
        // The header is meant for the server at the far end; in the CONNECT request the proxy
        // could read it.
        EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << label;
      } else {
        // A proxied http request names the full URL in its first line and shows its headers to the
        // proxy. The 502 is an ordinary response here, not a failure of the call.
        EXPECT_TRUE(heads[0].starts_with("GET http://api.example.invalid/v1 HTTP/1.1\r\n"))
            << label << ": " << heads[0];
        EXPECT_NE(heads[0].find("\r\nAuthorization: Bearer secret\r\n"), std::string::npos)
            << label;
        ASSERT_TRUE(response) << label << ": " << response.error().What();
        EXPECT_EQ(response->status_code, 502) << label;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::http
