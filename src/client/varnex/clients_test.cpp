/*
 * Checks the client factories without a network: what IsValid reports for each missing piece,
 * which addresses and time-outs the clients get, and what a sent request carries. The last test
 * puts a recording transport under the retrying one, so the enhancers run as they would in use and
 * their effect can be read from the recorded requests.
 */
#include "client/varnex/clients.hpp"

#include <gtest/gtest.h>

#include "client/dunmor/api_health.hpp"
#include "client/runtime/testing_transport.hpp"
#include "http/retrying_transport.hpp"

namespace kelvane::client::varnex {
namespace {

using runtime::testing::RecordingTransport;

TEST(ClientsTest, AbsentOptionsGiveEmptyClientsThatSayWhatIsMissing) {
  EXPECT_EQ(NewDunmorClient(nullptr).IsValid().error().What(), "invalid dunmor client");
  EXPECT_EQ(NewBreltoClient(nullptr).IsValid().error().What(), "invalid brelto client");
  const utils::ServerOpts empty;
  // Borrows a real API client, which the factory builds even from empty options, so that the first
  // check passes and the null options are what gets reported.
  DunmorClient no_options{nullptr, NewDunmorClient(&empty).apiClient};
  EXPECT_EQ(no_options.IsValid().error().What(), "invalid server options");

  // The third row lacks both token and project and expects the token error, which fixes the order
  // of the checks.
  const struct {
    utils::ServerOpts options;
    const char* error;
  } cases[] = {
      {{"", "t", "p"}, "base url not provided"},
      {{"http://x", "", "p"}, "varnex token not provided"},
      {{"http://x", "", ""}, "varnex token not provided"},
      {{"http://x", "t", ""}, "project is not specified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewDunmorClient(&c.options).IsValid().error().What(), c.error);
    EXPECT_EQ(NewBreltoClient(&c.options).IsValid().error().What(), c.error);
  }
  const utils::ServerOpts good{"http://x", "t", "p"};
  EXPECT_TRUE(NewDunmorClient(&good).IsValid().has_value());
  EXPECT_TRUE(NewBreltoClient(&good).IsValid().has_value());
}

// The base URL ends in "/" on purpose: joined with "/dunmor" it must give a doubled slash, not a
// tidied one.
TEST(ClientsTest, ServiceAddressesFollowTheBaseUrlAsGiven) {
  const utils::ServerOpts options{"https://platform.example/", "t", "p"};
  EXPECT_EQ(NewDunmorClient(&options).apiClient->GetConfig().Servers.at(0).URL,
            "https://platform.example//dunmor");
  EXPECT_EQ(NewBreltoClient(&options).apiClient->GetConfig().Servers.at(0).URL,
            "https://platform.example//brelto/api");
  EXPECT_EQ(NewDunmorClient(&options).apiClient->GetConfig().HTTPClient->Timeout(),
            std::chrono::seconds(60));
  EXPECT_EQ(NewBreltoClient(&options).apiClient->GetConfig().HTTPClient->Timeout(),
            std::chrono::seconds(10));
}

TEST(ClientsTest, RequestsCarryTheTokenAndProjectOfTheOptionsAsTheyAreWhenSent) {
  utils::ServerOpts options{"http://platform.test", "first", "proj"};
  auto transport = std::make_shared<RecordingTransport>();
  // The enhancers are made once, here, while the token is still "first".
  auto http = std::make_shared<http::HttpClient>(
      std::make_shared<http::RetryingTransport>(
          transport, std::vector<http::RequestEnhancer>{options.AuthorizationRequestEnhancer(),
                                                        options.ProjectIDRequestEnhancer()}),
      Context::Clock::duration::zero());
  DunmorClient client = NewDunmorClient(&options, http);
  ASSERT_TRUE(client.apiClient->HealthAPI->LivenessProbe(Context()).Execute().Ok());
  // Neither the client nor the enhancers are rebuilt, so "second" can reach the next request only
  // if the token is read from options at sending time.
  options.varnex_token = "second";
  ASSERT_TRUE(client.apiClient->HealthAPI->LivenessProbe(Context()).Execute().Ok());
  const auto sent = transport->Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "http://platform.test/dunmor/liveness?orgId=proj");
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer first");
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer second");
}

}  // namespace
}  // namespace kelvane::client::varnex
