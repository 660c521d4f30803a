// The configured clients against the fake platform: where requests go, what they carry, and
// how the retrying transport meets server errors.

#include <gtest/gtest.h>

#include "client/brelto/api_tessarys.hpp"
#include "client/dunmor/api_v1_resource.hpp"
#include "client/dunmor/api_v1_topology.hpp"
#include "client/varnex/clients.hpp"
#include "http/curl_transport.hpp"
#include "http/retrying_transport.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace kelvane::client::varnex {
namespace {

struct Platform {
  std::unique_ptr<fakes::FakePlatform> fake;
  utils::ServerOpts options;
  Platform() {
    fake = std::move(*fakes::FakePlatform::Start({.token = "first-token", .project = "proj"}));
    options = {fake->BaseURL(), "first-token", "proj"};
  }
  // The platform's HTTP client, with the back-off between attempts shortened for the test.
  std::shared_ptr<http::HttpClient> HttpClient() const {
    auto retrying = std::make_shared<http::RetryingTransport>(
        std::make_shared<http::CurlTransport>(),
        std::vector<http::RequestEnhancer>{options.AuthorizationRequestEnhancer(),
                                           options.ProjectIDRequestEnhancer()},
        std::vector<http::RetryOption>{http::WithBackoffDuration(std::chrono::milliseconds(10))});
    return std::make_shared<http::HttpClient>(retrying, std::chrono::seconds(10));
  }
};

TEST(ClientsFakePlatformTest, RequestsGoUnderTheirServicePathsWithTheCurrentToken) {
  Platform p;
  BreltoClient brelto = NewBreltoClient(&p.options);
  DunmorClient dunmor = NewDunmorClient(&p.options);
  p.options.varnex_token = "stale-token";  // changed after the clients were built
  auto refused = brelto.apiClient->TessarysAPI->GetTessarys(Context()).Name("shop").Execute();
  ASSERT_TRUE(refused.http.has_value());
  EXPECT_EQ(refused.http->status_code, 401);
  p.options.varnex_token = "first-token";
  auto found = brelto.apiClient->TessarysAPI->GetTessarys(Context()).Name("shop").Execute();
  ASSERT_TRUE(found.http.has_value());
  EXPECT_EQ(found.http->status_code, 404);  // no such Tessary yet: an answer, not a failure
  auto metadata =
      dunmor.apiClient->V1TopologyAPI->GetTopologyMetadata(Context(), "topology-x").Execute();
  ASSERT_TRUE(metadata.http.has_value());
  EXPECT_EQ(metadata.http->status_code, 404);

  const auto journal = p.fake->Journal();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].path, "/brelto/api/v1/tessarys");
  EXPECT_EQ(journal[0].Header("Authorization"), "Bearer stale-token");
  EXPECT_EQ(journal[1].Header("Authorization"), "Bearer first-token");
  EXPECT_EQ(journal[2].path, "/dunmor/v1/topologies/topology-x/metadata");
  for (const auto& entry : journal) EXPECT_EQ(entry.Query("orgId"), "proj");
}

TEST(ClientsFakePlatformTest, ServerErrorsAreRetriedAndAPersistentOneFailsWithoutAnAnswer) {
  Platform p;
  DunmorClient dunmor = NewDunmorClient(&p.options, p.HttpClient());
  ASSERT_TRUE(p.fake->Script("V1GetTopologyFromTessaryId", {.times = 3, .status = 503}));
  p.fake->State().AddTessary("shop");
  auto answer = dunmor.apiClient->V1TopologyAPI->V1GetTopologyFromTessaryId(Context())
                    .TessaryId("tessary-1")
                    .Execute();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  EXPECT_EQ(answer.result->GetId(), "topology-1");
  EXPECT_EQ(p.fake->CallsOf("V1GetTopologyFromTessaryId").size(), 4u);

  ASSERT_TRUE(p.fake->Script("CreateResource", {.times = 99, .status = 500}));
  auto failed = dunmor.apiClient->V1ResourceAPI->CreateResource(Context(), "topology-1")
                    .TopologyResource(dunmor::TopologyResource())
                    .Execute();
  ASSERT_FALSE(failed.Ok());
  // A status of 500 or more never comes back as an answer: after the last attempt the transport
  // reports the failure itself.
  EXPECT_FALSE(failed.http.has_value());
  EXPECT_NE(failed.error->What().find("server error: 500 Internal Server Error"), std::string::npos)
      << failed.error->What();
  EXPECT_EQ(p.fake->CallsOf("CreateResource").size(), 5u);
}

}  // namespace
}  // namespace kelvane::client::varnex
