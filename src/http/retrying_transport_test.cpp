/*
 * Runs the retrying transport over real local connections and checks three views of each call:
 * what the caller gets back, how often or with what the server was reached, and what was logged. A
 * scripted server supplies the statuses, and a capturing log handler, renewed before each test,
 * keeps the records. The requests go through an HttpClient without a time-out, so failures carry
 * its method and address prefix, and no deadline cuts a retry sequence short.
 */
#include "http/retrying_transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "http/curl_transport.hpp"
#include "http/http_client.hpp"
#include "http/testing_http_server.hpp"
#include "lib/constants.hpp"
#include "lib/terminal_log.hpp"

namespace kelvane::http {
namespace {

using namespace std::chrono_literals;
using testing::AttrText;
using testing::CapturingHandler;
using testing::Request;
using testing::TestHttpServer;

// A server whose /x answers with the statuses of `script` in turn, then with the last one.
struct ScriptedServer {
  // The script needs at least one entry, because the handler falls back on the last one.
  explicit ScriptedServer(std::vector<std::pair<int, std::string>> script)
      : answers(std::move(script)), server([this](httplib::Server& s) {
          auto answer = [this](const httplib::Request&, httplib::Response& res) {
            // The counter is atomic because the server may run handlers on threads other than the
            // test's; the old value is the index of this answer.
            const size_t n = static_cast<size_t>(hits++);
            // Clamped to the last entry: with two answers, hits 0, 1 and 2 give entries 0, 1 and
            // 1.
            const auto& [status, body] = answers[std::min(n, answers.size() - 1)];
            res.status = status;
            res.set_content(body, "application/json");
          };
          s.Get("/x", answer);
          s.Post("/x", answer);
        }) {}

  // The handlers read answers and hits through this, so both are declared before server: they
  // exist before it is built and outlive it on destruction.
  std::vector<std::pair<int, std::string>> answers;
  std::atomic<int> hits = 0;
  TestHttpServer server;
};

class RetryingTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogs(); }
  void ResetLogs() {
    // A new handler rather than a cleared one, so counts begin at zero; logs_ keeps it reachable
    // after it is installed.
    logs_ = std::make_shared<CapturingHandler>();
    lib::SetLogHandler(logs_);
  }

  // The platform client's transport with a back-off short enough for tests.
  static HttpClient Client(std::vector<RequestEnhancer> enhancers = {},
                           Context::Clock::duration backoff = 1ms) {
    // The back-off option is applied after the transport's own attempt limit and leaves it alone,
    // so these clients still make five attempts.
    return HttpClient(
        std::make_shared<RetryingTransport>(std::make_shared<CurlTransport>(), std::move(enhancers),
                                            std::vector{WithBackoffDuration(backoff)}),
        0s);
  }

  std::shared_ptr<CapturingHandler> logs_;
};

TEST_F(RetryingTransportTest, ServerErrorsAreRetriedUntilAnAnswerComes) {
  // Four failures put the success on the fifth attempt, the last one allowed; one more 503 would
  // fail the call.
  ScriptedServer s({{503, "busy"}, {503, "busy"}, {503, "busy"}, {503, "busy"}, {200, "done"}});
  auto response = Client().Do(Request("GET", s.server.URL("/x")));
  ASSERT_TRUE(response) << response.error().What();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body, "done");
  EXPECT_EQ(s.hits, 5);

  const auto retries = logs_->WithMessage("server error, retrying");
  // One warning for each 503; the final 200 adds none, though it has its own "making HTTP request"
  // line, which makes five of those.
  ASSERT_EQ(retries.size(), 4u);
  for (const lib::Record& r : retries) {
    EXPECT_EQ(r.level, lib::Level::kWarn);
    EXPECT_EQ(AttrText(r, "status"), "503 Service Unavailable");
    EXPECT_EQ(AttrText(r, "url"), s.server.URL("/x"));
    EXPECT_EQ(AttrText(r, "method"), "GET");
  }
  EXPECT_EQ(logs_->WithMessage("making HTTP request").size(), 5u);
}

TEST_F(RetryingTransportTest, AfterFiveFailedAttemptsTheCallFailsWithTheLastFailure) {
  ScriptedServer s({{500, "broken"}});
  auto response = Client().Do(Request("GET", s.server.URL("/x")));
  ASSERT_FALSE(response);
  // Two layers build this text: the transport gives "server error: " and the status, and the
  // client adds the method and address in front.
  EXPECT_EQ(response.error().What(),
            "Get \"" + s.server.URL("/x") + "\": server error: 500 Internal Server Error");
  EXPECT_EQ(s.hits, 5);
  // The fifth failure is logged with the same words, although no attempt follows it.
  EXPECT_EQ(logs_->WithMessage("server error, retrying").size(), 5u);

  // Nothing listens on this port, so the failure comes from the transport itself and not from a
  // status.
  const std::string closed = fmt::format("http://127.0.0.1:{}/x", testing::ClosedPort());
  auto refused = Client().Do(Request("POST", closed, "{}"));
  ASSERT_FALSE(refused);
  // Only the prefix is compared, since the rest is the network layer's own wording.
  EXPECT_TRUE(refused.error().What().starts_with("Post \"" + closed + "\": "))
      << refused.error().What();
  const auto failures = logs_->WithMessage("HTTP request failed, retrying");
  ASSERT_EQ(failures.size(), 5u);
  // Cause() takes off the client's prefix and leaves the last attempt's failure, the one the last
  // warning recorded.
  EXPECT_EQ(AttrText(failures.back(), "error"), refused.error().Cause()->What());
}

TEST_F(RetryingTransportTest, ClientErrorsComeBackOnceWithTheirBody) {
  struct Case {
    int status;
    std::string body;
    bool is_problem;
  };
  for (const Case& c : {
           Case{404, R"({"msg":"tessary not found","errCode":"NOT_FOUND","extras":["a"]})", true},
           Case{400, "not json", false},
       }) {
    // Each case expects exact counts, so the records of the case before must not remain.
    ResetLogs();
    ScriptedServer s({{c.status, c.body}});
    auto response = Client().Do(Request("GET", s.server.URL("/x")));
    ASSERT_TRUE(response) << response.error().What();
    EXPECT_EQ(response->status_code, c.status);
    EXPECT_EQ(response->body, c.body);  // still readable by the caller
    EXPECT_EQ(s.hits, 1);

    const auto problems = logs_->WithMessage("error response");
    // Only a body that parses as a problem record gives the warning; the debug line checked below
    // comes with either body.
    ASSERT_EQ(problems.size(), c.is_problem ? 1u : 0u) << c.status;
    if (c.is_problem) {
      EXPECT_EQ(problems[0].level, lib::Level::kWarn);
      EXPECT_EQ(AttrText(problems[0], "status"), "404 Not Found");
      EXPECT_EQ(AttrText(problems[0], "problem"), "tessary not found");
      EXPECT_EQ(AttrText(problems[0], "details"), R"(["a"])");
    }
    const auto client_errors = logs_->WithMessage("client error response (non-retriable)");
    ASSERT_EQ(client_errors.size(), 1u);
    EXPECT_EQ(client_errors[0].level, lib::Level::kDebug);
  }
}

TEST_F(RetryingTransportTest, TheWarnLineOfAProblemShowsItEscapedWithoutTheToken) {
  // The platform quotes the token, and its message holds a screen clear and a line break.
  ScriptedServer s({{400, R"({"msg":"name \u001b[2J\ntaken, token secret-token",)"
                          R"("errCode":"NAME_TAKEN","extras":[{"name":"web<shop>"}]})"}});
  lib::TerminalLogger terminal;
  std::ostringstream out;
  terminal.SetWriter(&out, -1);
  // Fixed width, no colour and a constant clock make the output the same on every run, so it can
  // be compared whole.
  terminal.SetFixedWidth(80);
  terminal.SetColour(false);
  terminal.SetClock([] { return std::string("2026-06-17 03:11:54"); });
  lib::SetLogHandler(std::make_shared<lib::TerminalHandler>(terminal));

  auto response = Client({[](HttpRequest& r) {
                    r.SetHeader("Authorization", "Bearer secret-token");
                  }}).Do(Request("GET", s.server.URL("/x?name=webshop")));
  ASSERT_TRUE(response) << response.error().What();
  EXPECT_EQ(response->status_code, 400);
  // The record's own attributes come first and the url and method bound to the attempt's logger
  // last. The raw literal expects \x1b and \n as visible text, the token as "xxxxx", and "<shop>"
  // unchanged because the details are written without HTML escaping.
  EXPECT_EQ(out.str(),
            "2026-06-17 03:11:54 WARN  error response\n"
            "                      ├ status: 400 Bad Request\n"
            R"(                      ├ problem: name \x1b[2J\ntaken, token xxxxx)"
            "\n"
            R"(                      ├ details: [{"name":"web<shop>"}])"
            "\n"
            "                      ├ version: " +
                lib::Version() +
                "\n"
                "                      ├ service: " +
                lib::ServiceName() +
                "\n"
                "                      ├ url: " +
                s.server.URL("/x?name=xxxxx") +
                "\n"
                "                      └ method: GET\n");
}

TEST_F(RetryingTransportTest, ACancelDuringTheBackOffEndsTheCallWithoutAnotherAttempt) {
  ScriptedServer s({{503, "busy"}});
  Context ctx;
  // The warning is logged after the answer arrives and before the wait begins, so cancelling here
  // lands between the attempt and its back-off.
  logs_->on_record = [&](const lib::Record& r) {
    if (r.message == "server error, retrying") ctx.Cancel();
  };
  // Only the cancellation can end a back-off this long in time; otherwise a second attempt
  // follows and the test fails.
  auto response = Client({}, 30s).Do(Request("GET", s.server.URL("/x"), "", ctx));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(base::CanceledError())) << response.error().What();
  // One hit shows that the wait ended the call and did not merely become shorter.
  EXPECT_EQ(s.hits, 1);
}

TEST_F(RetryingTransportTest, EveryRequestCarriesEnhancersIdentifierAndUserAgent) {
  testing::ScopedEnv service("SERVICE_NAME", "kelvane");
  testing::ScopedEnv installation("PLATFORM_INSTALLATION_IDENTIFIER", nullptr);
  EXPECT_EQ(UserAgent(), "kelvane / " + lib::Version() + " Unknown");

  testing::RawRequestCapture capture;
  // Enhancers run in order on one request: the second extends the query it finds, and the fourth
  // replaces the X-Order value of the third.
  std::vector<RequestEnhancer> enhancers = {
      [](HttpRequest& r) { r.SetHeader("Authorization", "Bearer secret-token"); },
      [](HttpRequest& r) { r.SetRawQuery(r.RawQuery() + "&token=query-secret"); },
      [](HttpRequest& r) { r.SetHeader("X-Order", "first"); },
      [](HttpRequest& r) { r.SetHeader("X-Order", "second"); },
  };
  HttpRequest request = Request("GET", capture.URL("/v1/x?a=1"));
  // The transport sets its own User-Agent after the enhancers, so this value must not reach the
  // server.
  request.SetHeader("User-Agent", "api-client/1.0");
  auto response = Client(enhancers).Do(request);
  ASSERT_TRUE(response) << response.error().What();

  const std::string head = capture.Head();
  EXPECT_TRUE(head.starts_with("GET /v1/x?a=1&token=query-secret HTTP/1.1\r\n")) << head;
  for (const std::string& line :
       {std::string("X-Request-Id:"), "User-Agent: kelvane / " + lib::Version() + " Unknown",
        std::string("Authorization: Bearer secret-token"), std::string("X-Order: second")}) {
    // The line breaks on both sides demand a whole header line, so "X-Request-Id:" matches only
    // when sent with an empty value, as for this context without a trace.
    EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << head;
  }
  EXPECT_EQ(head.find("api-client"), std::string::npos);
  EXPECT_EQ(request.Header("Authorization"), "");  // the caller's request is left as it was

  const auto attempts = logs_->WithMessage("making HTTP request");
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(AttrText(attempts[0], "url"), capture.URL("/v1/x?a=xxxxx&token=xxxxx"));
  // Both secrets contain the word "secret", so one search covers the header token and the query
  // token, in attributes given with the record and in those bound to its logger.
  for (const lib::Record& r : logs_->Records()) {
    for (const auto* attrs : {&r.attrs, &r.bound}) {
      for (const lib::Attr& a : *attrs) EXPECT_EQ(a.value.Text().find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kelvane::http
