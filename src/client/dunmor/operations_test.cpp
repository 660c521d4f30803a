// Generated operations through the recording transport: what goes on the wire and what comes
// back, for operations without parameters (the health probes).

#include <gtest/gtest.h>

#include "client/dunmor/api_health.hpp"
#include "client/dunmor/client.hpp"
#include "client/dunmor/configuration.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/testing_transport.hpp"

namespace kelvane::client::dunmor {
namespace {

// Drives the readiness and liveness probes through a client whose transport replays queued answers
// and records requests. Answers have to be queued in the order in which the calls will run. The
// harness is declared first because the transport pointer and the client are both initialised from
// it.
struct Fixture {
  runtime::testing::RecordingHarness h{NewConfiguration(), "http://platform.test/dunmor"};
  runtime::testing::RecordingTransport* transport = &h.Transport();
  std::unique_ptr<APIClient> client = NewAPIClient(h.Config());
};

TEST(DunmorOperationsTest, ReadinessProbeDecodesItsRecordAndKeepsTheResponse) {
  Fixture f;
  f.transport->Answer(200, R"({"status":"ok","extra":true})",
                      {{"Content-Type", "application/json; charset=utf-8"}});
  auto answer = f.client->HealthAPI->ReadinessProbe(Context()).Execute();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  ASSERT_TRUE(answer.result.has_value());
  EXPECT_EQ(answer.result->GetStatus(), "ok");
  // A key without a getter of its own is kept in AdditionalProperties, so it neither fails the
  // decoding nor gets lost.
  EXPECT_EQ(answer.result->AdditionalProperties.at("extra"), true);
  ASSERT_EQ(f.transport->Requests().size(), 1u);
  const http::HttpRequest sent = f.transport->Requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.url, "http://platform.test/dunmor/health");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.Header("Content-Type"), "");
}

TEST(DunmorOperationsTest, AnswersWithoutARecordOrWithAFailureStatus) {
  Fixture f;
  f.transport->Answer(200, "");
  // The body is valid JSON, but the content type decides: a 200 marked text/plain is not decoded
  // into the record.
  f.transport->Answer(200, "{}", {{"Content-Type", "text/plain"}});
  f.transport->Answer(503, "down", {{"Content-Type", "text/plain"}});
  auto empty = f.client->HealthAPI->ReadinessProbe(Context()).Execute();
  EXPECT_TRUE(empty.Ok());
  // Success does not promise a record, so a caller has to test result separately from Ok.
  EXPECT_FALSE(empty.result.has_value());
  auto undefined = f.client->HealthAPI->ReadinessProbe(Context()).Execute();
  ASSERT_FALSE(undefined.Ok());
  EXPECT_EQ(undefined.error->What(), "undefined response type");
  ASSERT_NE(undefined.error->As<runtime::GenericOpenAPIError>(), nullptr);
  EXPECT_EQ(undefined.error->As<runtime::GenericOpenAPIError>()->Body(), "{}");
  auto down = f.client->HealthAPI->LivenessProbe(Context()).Execute();
  ASSERT_FALSE(down.Ok());
  EXPECT_EQ(down.error->What(), "503 Service Unavailable");
  ASSERT_TRUE(down.http.has_value());
  EXPECT_EQ(down.http->body, "down");
  // Index 2 is the third request, since both earlier calls were sent even though one ended in an
  // error.
  EXPECT_EQ(f.transport->Requests()[2].url, "http://platform.test/dunmor/liveness");
  // The liveness call has no record to decode and so asks for no media type.
  EXPECT_EQ(f.transport->Requests()[2].Header("Accept"), "");
}

}  // namespace
}  // namespace kelvane::client::dunmor
