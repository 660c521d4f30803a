// The fake platform reads requests exactly as the client runtime prepares them and the
// platform HTTP client sends them (curl, the retrying transport and the request enhancers):
// JSON bodies with their content type and final line break, and multipart file uploads.

#include <gtest/gtest.h>

#include <chrono>

#include "client/dunmor/configuration.hpp"
#include "client/runtime/request.hpp"
#include "http/http_client.hpp"
#include "tests/fakes/testing_client.hpp"
#include "utils/server_opts.hpp"

namespace kelvane::fakes {
namespace {

namespace runtime = client::runtime;

// The order of the members matters: opts reads the running fake in p, http takes its enhancers
// from opts, and members are initialised in the order they are declared.
struct Wire {
  testing::PlatformFixture p;
  utils::ServerOpts opts{p.fake->BaseURL(), p.fake->Token(), p.fake->Project()};
  http::HttpClient http =
      http::GetHTTPClient(std::chrono::seconds(10),
                          {opts.AuthorizationRequestEnhancer(), opts.ProjectIDRequestEnhancer()});
  std::shared_ptr<runtime::Configuration> cfg = client::dunmor::NewConfiguration();

  // Sends one request through the client's own preparation and transport. A failure to prepare is
  // returned before anything reaches the fake.
  Result<http::HttpResponse> Send(std::string_view path, std::string_view method,
                                  const runtime::Body& body, runtime::HeaderMap headers,
                                  const std::vector<runtime::FormFile>& files = {}) {
    KELVANE_TRY(http::HttpRequest request,
                runtime::PrepareRequest(*cfg, nullptr, p.fake->DunmorURL() + std::string(path),
                                        method, body, headers, {}, {}, files));
    return http.Do(std::move(request));
  }
};

TEST(ClientWireTest, JsonBodiesAndFileUploadsArriveAsSent) {
  Wire w;
  const std::string topology = *w.p.fake->State().TopologyIdOf(w.p.fake->State().AddTessary("app"));
  const std::string metadata = R"({"files":{"a.txt":{"content":"x","name":"a.txt"}}})";
  auto stored = w.Send("/v1/topologies/" + topology + "/metadata", "POST",
                       runtime::JsonBody{[&]() -> Result<std::string> { return metadata; }},
                       {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
  ASSERT_TRUE(stored.has_value()) << stored.error().What();
  EXPECT_EQ(stored->status_code, 200) << stored->body;
  // The answer has been parsed and written again by the fake, so equal bytes also need the literal
  // above to be spelled as the JSON writer spells it.
  EXPECT_EQ(stored->body, metadata);

  auto uploaded =
      w.Send("/v1/topologies/" + topology + "/tf-blocks/variables", "POST", runtime::Body{},
             {{"Accept", "application/json"}},
             {runtime::FormFile{"variable \"a\" {}\n", "/tmp/out/variables.tf", "hcl"}});
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().What();
  EXPECT_EQ(uploaded->status_code, 201) << uploaded->body;
  const auto blocks = w.p.fake->State().UploadedBlocks(topology, BlockKind::kVariables);
  ASSERT_EQ(blocks.size(), 1u);
  // Only the last part of the path given to FormFile arrives: "/tmp/out/variables.tf" becomes
  // "variables.tf".
  EXPECT_EQ(blocks[0].file_name, "variables.tf");
  EXPECT_EQ(blocks[0].hcl, "variable \"a\" {}\n");

  const auto calls = w.p.fake->Journal();
  // The journal takes each request as it comes in, so two entries also show that neither call was
  // retried.
  ASSERT_EQ(calls.size(), 2u);
  // The journal holds the body as received, with the line break that JSON preparation adds after
  // the text.
  EXPECT_EQ(calls[0].body, metadata + "\n");
  // The path given to Send has no query, so orgId was added on the way to the fake.
  EXPECT_EQ(calls[0].Query("orgId"), w.p.fake->Project());
  EXPECT_TRUE(calls[1].Header("Content-Type").starts_with("multipart/form-data; boundary="));
}

}  // namespace
}  // namespace kelvane::fakes
