/*
 * Sends real requests through an HTTP client that carries both enhancers and checks the raw bytes
 * a test server receives. One client serves all the cases while the options record changes between
 * them, which shows that the settings are read per request and not when the client is built.
 */
#include <gtest/gtest.h>

#include "http/http_client.hpp"
#include "http/testing_http_server.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::utils {
namespace {

// The platform client as the importer builds it, over the one options record.
TEST(ServerOptsHttpTest, EnhancersReachTheWireAsTheRecordReadsWhenSending) {
  // Declared before the client because the enhancers inside the client point to this record.
  ServerOpts opts;
  auto client = http::GetHTTPClient(std::chrono::seconds(60), {opts.AuthorizationRequestEnhancer(),
                                                               opts.ProjectIDRequestEnhancer()});
  struct Case {
    const char* token;
    const char* project;
    const char* path;
    const char* want_request_line;
    const char* want_authorization;
  };
  // The first two cases have no project, so the query must arrive as written; the third sorts it
  // and encodes the space in "p 1" as "+".
  for (const Case& c : {
           Case{"", "", "/v1/x?b=2&a=1", "GET /v1/x?b=2&a=1 HTTP/1.1", "Authorization: Bearer "},
           Case{"tok", "", "/v1/x", "GET /v1/x HTTP/1.1", "Authorization: Bearer tok"},
           Case{"tok", "p 1", "/v1/x?b=2&a=1", "GET /v1/x?a=1&b=2&orgId=p+1 HTTP/1.1",
                "Authorization: Bearer tok"},
       }) {
    opts.varnex_token = c.token;  // set after the client was built: read at send time
    opts.project_id = c.project;
    http::testing::RawRequestCapture capture;
    auto response = client.Do(http::testing::Request("GET", capture.URL(c.path)));
    ASSERT_TRUE(response) << response.error().What();
    const std::string head = capture.Head();
    EXPECT_TRUE(head.starts_with(std::string(c.want_request_line) + "\r\n")) << head;
    // The line breaks on both sides pin the whole header line, so an empty token must still send
    // "Bearer " with its trailing space and nothing after it.
    EXPECT_NE(head.find("\r\n" + std::string(c.want_authorization) + "\r\n"), std::string::npos)
        << head;
  }
}

}  // namespace
}  // namespace kelvane::utils
