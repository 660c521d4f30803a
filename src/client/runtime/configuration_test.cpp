/*
 * Checks how the base URL of an operation is chosen and filled in: a table of contexts runs
 * against one configuration with two servers, and each resulting URL or error text is compared
 * literally. Further tests cover an operation with a server list of its own, a call without a
 * context, lookups by plain index, default headers and the default HTTP client. Context values
 * count only when they are stored under the key objects that TestContextKeys hands to the lookup.
 */
#include "client/runtime/configuration.hpp"

#include <gtest/gtest.h>

#include "client/runtime/testing_transport.hpp"
#include "http/curl_transport.hpp"

namespace kelvane::client::runtime {
namespace {

using testing::kTestServerIndex;
using testing::kTestServerOperationIndices;
using testing::kTestServerOperationVariables;
using testing::kTestServerVariables;
using testing::TestContextKeys;

// The operation key of every table row. Per-operation maps apply only through an entry under this
// text; one under "Other.Op" must leave the result alone.
constexpr std::string_view kKey = "V1TfBlocksAPIService.CreateTFVariables";

// A type that the error text can only print by its full C++ name, which includes "(anonymous
// namespace)" because of where it is declared.
struct Unusual {};

// Server 0 uses region twice, so a fill that replaced only the first occurrence would be noticed.
// region allows eu and us; version has an empty list and therefore takes v9 as well. Server 1
// declares no variables, and being the last one it makes 1 the upper bound in the range errors.
Configuration TwoServers() {
  Configuration cfg;
  cfg.Servers = {
      ServerConfiguration{"https://{region}.api.test/{version}/{region}",
                          "regional",
                          {{"region", {"", "eu", {"eu", "us"}}}, {"version", {"", "v1", {}}}}},
      ServerConfiguration{"https://second.test/{undeclared}", "second", {}},
  };
  return cfg;
}

// Rows that set two values fix the precedence. With index 0 and an operation index of 1, server 1
// is used; a general region of ap, which is not allowed, does no harm when the operation's own
// variables say us.
TEST(ServerURLWithContextTest, ChoosesTheServerAndFillsItsPlaceholders) {
  const base::ContextKey foreign_index{"serverIndex"};  // same name, another client's key
  // Being const, it is left unchanged by WithValue, so no row can pass its values on to another.
  const Context plain;
  struct Case {
    const char* name;
    Context ctx;
    const char* want;  // the URL, or the error text after "!"
  };
  // The stored type has to match exactly: the text "1" and the float 1.0 are refused rather than
  // converted to the index 1.
  const Case cases[] = {
      {"no values: server 0, defaults", plain, "https://eu.api.test/v1/eu"},
      {"index", plain.WithValue(&kTestServerIndex, 1), "https://second.test/{undeclared}"},
      {"index out of range", plain.WithValue(&kTestServerIndex, 2), "!index 2 out of range 1"},
      {"negative index", plain.WithValue(&kTestServerIndex, -1), "!index -1 out of range 1"},
      {"index of another client is not seen", plain.WithValue(&foreign_index, 1),
       "https://eu.api.test/v1/eu"},
      {"index as text", plain.WithValue(&kTestServerIndex, std::string("1")),
       "!Invalid type string should be int"},
      {"index as float", plain.WithValue(&kTestServerIndex, 1.0),
       "!Invalid type float64 should be int"},
      {"index of a type without a short name", plain.WithValue(&kTestServerIndex, Unusual{}),
       "!Invalid type kelvane::client::runtime::(anonymous namespace)::Unusual should be int"},
      {"operation index first",
       plain.WithValue(&kTestServerIndex, 0)
           .WithValue(&kTestServerOperationIndices,
                      std::map<std::string, int>{{std::string(kKey), 1}}),
       "https://second.test/{undeclared}"},
      {"operation indices without the key fall back to the index",
       plain.WithValue(&kTestServerIndex, 1)
           .WithValue(&kTestServerOperationIndices, std::map<std::string, int>{{"Other.Op", 0}}),
       "https://second.test/{undeclared}"},
      {"operation indices of the wrong type",
       plain.WithValue(&kTestServerOperationIndices, ServerVariables{{"a", "b"}}),
       "!Invalid type map[string]string should be map[string]int"},
      {"variables",
       plain.WithValue(&kTestServerVariables, ServerVariables{{"region", "us"}, {"version", "v9"}}),
       "https://us.api.test/v9/us"},
      {"a value outside the allowed list",
       plain.WithValue(&kTestServerVariables, ServerVariables{{"region", "ap"}}),
       "!the variable region in the server URL has invalid value ap. Must be [eu us]"},
      {"a value for an undeclared name is ignored",
       plain.WithValue(&kTestServerVariables, ServerVariables{{"undeclared", "x"}}),
       "https://eu.api.test/v1/eu"},
      {"operation variables first",
       plain.WithValue(&kTestServerVariables, ServerVariables{{"region", "ap"}})
           .WithValue(&kTestServerOperationVariables,
                      std::map<std::string, ServerVariables>{
                          {std::string(kKey), ServerVariables{{"region", "us"}}}}),
       "https://us.api.test/v1/us"},
      {"variables of the wrong type", plain.WithValue(&kTestServerVariables, 7),
       "!ctx value of ContextServerVariables has invalid type int should be map[string]string"},
      {"operation variables of the wrong type",
       plain.WithValue(&kTestServerOperationVariables, ServerVariables{}),
       "!ctx value of ContextOperationServerVariables has invalid type map[string]string should "
       "be map[string]map[string]string"},
      {"the index is checked before the variables",
       plain.WithValue(&kTestServerIndex, std::string("x")).WithValue(&kTestServerVariables, 7),
       "!Invalid type string should be int"},
  };
  const Configuration cfg = TwoServers();
  for (const Case& c : cases) {
    auto url = cfg.ServerURLWithContext(&c.ctx, kKey, TestContextKeys());
    const std::string_view want = c.want;
    if (want.starts_with('!')) {
      // A failed assertion here means that url holds a value, so only then is it dereferenced for
      // the message. It also ends the test, leaving the later rows unchecked.
      ASSERT_FALSE(url) << c.name << ": " << *url;
      EXPECT_EQ(url.error().What(), want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(url) << c.name << ": " << url.error().What();
      EXPECT_EQ(*url, want) << c.name;
    }
  }
}

// The presence of an entry in OperationServers decides, not its contents: an empty list is still
// used and gives an error instead of falling back to Servers.
TEST(ServerURLWithContextTest, OperationServersReplaceTheServerList) {
  Configuration cfg = TwoServers();
  // With no servers the bound in the message is 0 - 1 = -1. It has to be computed as a signed
  // number, since an unsigned size would wrap around to a huge value.
  cfg.OperationServers[std::string(kKey)] = {};
  const Context ctx;
  auto listed = cfg.ServerURLWithContext(&ctx, kKey, TestContextKeys());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().What(), "index 0 out of range -1");
  // This operation has no entry, so it still gets the general list while the one for kKey is
  // empty.
  auto other = cfg.ServerURLWithContext(&ctx, "Other.Op", TestContextKeys());
  EXPECT_EQ(*other, "https://eu.api.test/v1/eu");
  // Without a context, server 0 with its defaults.
  cfg.OperationServers[std::string(kKey)] = {ServerConfiguration{"http://op.test", "", {}}};
  EXPECT_EQ(*cfg.ServerURLWithContext(nullptr, kKey, TestContextKeys()), "http://op.test");
  // ServerURL takes no operation key and reads Servers, so the single server just listed for kKey
  // does not limit the index.
  EXPECT_EQ(*cfg.ServerURL(1), "https://second.test/{undeclared}");
  EXPECT_EQ(ServerConfigurations{}.URL(0).error().What(), "index 0 out of range -1");
}

TEST(ConfigurationTest, DefaultHeadersKeyStringAndDefaultClient) {
  Configuration cfg;
  cfg.AddDefaultHeader("X-Trace", "1");
  // A repeated name replaces the earlier value; the two are not joined.
  cfg.AddDefaultHeader("X-Trace", "2");
  EXPECT_EQ(cfg.DefaultHeader, (std::map<std::string, std::string>{{"X-Trace", "2"}}));

  EXPECT_EQ(ContextKeyString(kTestServerIndex), "auth serverIndex");

  auto client = DefaultHTTPClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Timeout(), Context::Clock::duration::zero());
  // The cast gives null for a transport of an unrelated class, so this pins the concrete class
  // behind the client.
  EXPECT_NE(dynamic_cast<http::CurlTransport*>(client->Transport().get()), nullptr);
}

}  // namespace
}  // namespace kelvane::client::runtime
