#pragma once

// What the Dunmor operation tests share: the client over the recording transport, the headers
// that operations send, and small tables of query strings and refused calls. Include only from
// tests of this client.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "client/dunmor/client.hpp"
#include "client/dunmor/configuration.hpp"
#include "client/runtime/testing_operations.hpp"

namespace kelvane::client::dunmor::testing {

using runtime::testing::ExpectedRequest;
using runtime::testing::Headers;
using runtime::testing::OperationCase;
using runtime::testing::RecordingHarness;

inline const std::string kBase = "http://platform.test/dunmor";
inline const std::string kAgent = "kelvane-dunmor-client";

// A request with a JSON body that asks for JSON back.
inline Headers JsonHeaders() {
  return {
      {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"User-Agent", kAgent}};
}
// A request without a body that asks for JSON back.
inline Headers ReadHeaders() { return {{"Accept", "application/json"}, {"User-Agent", kAgent}}; }
// A request with a JSON body and no answer to decode.
inline Headers SendHeaders() {
  return {{"Content-Type", "application/json"}, {"User-Agent", kAgent}};
}
// A request without a body or an answer to decode.
inline Headers PlainHeaders() { return {{"User-Agent", kAgent}}; }
// A multipart upload, its boundary written "{boundary}", or none without a file.
inline Headers UploadHeaders(bool with_file) {
  return {{"Accept", "application/json"},
          {"Content-Type",
           with_file ? "multipart/form-data; boundary={boundary}" : "multipart/form-data"},
          {"User-Agent", kAgent}};
}

// The Dunmor client over the recording transport.
struct Dunmor {
  RecordingHarness h{NewConfiguration(), kBase};
  std::shared_ptr<APIClient> client = NewAPIClient(h.Config());

  http::HttpRequest Last() const { return h.Transport().Requests().back(); }
  size_t Sent() const { return h.Transport().Requests().size(); }
};

// The table of one group of operations, as OperationTableTest takes it.
inline runtime::testing::OperationTable TableOf(
    std::function<std::vector<OperationCase>(RecordingHarness&, APIClient&)> cases) {
  auto dunmor = std::make_shared<Dunmor>();
  return {dunmor, &dunmor->h, cases(dunmor->h, *dunmor->client), &ContextServerIndex};
}

// One row of an operation table: `make` takes the builder from its service, `fill` calls every
// setter on it; R is the result type (void: none). `required` names the field whose absence
// stops the bare run, else `bare_sent` is what it sends.
template <typename R, typename Make, typename Fill>
OperationCase Op(std::string name, Make make, Fill fill, ExpectedRequest sent, std::string answer,
                 std::string required, ExpectedRequest bare_sent = {}) {
  return OperationCase{
      std::move(name),
      [make, fill](const Context& ctx) {
        return runtime::testing::Summarise<R>(fill(make(ctx)).Execute());
      },
      [make](const Context& ctx) { return runtime::testing::Summarise<R>(make(ctx).Execute()); },
      std::move(sent),
      std::move(answer),
      std::move(required),
      std::move(bare_sent)};
}

// Runs of one operation and the query string that each sends.
struct QueryCase {
  const char* name;
  std::function<void()> run;
  std::string query;
};

inline void ExpectQueries(const Dunmor& d, const std::vector<QueryCase>& cases) {
  for (const QueryCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t before = d.Sent();
    tc.run();
    ASSERT_EQ(d.Sent(), before + 1);
    EXPECT_EQ(d.Last().RawQuery(), tc.query);
  }
}

// Runs that lack a required parameter: the plain error naming the first missing field, no
// response, nothing sent.
struct RefusedCase {
  const char* name;
  std::function<std::pair<std::optional<Error>, bool>()> run;  // the error, whether answered
  std::string field;
};

template <typename T>
std::pair<std::optional<Error>, bool> Refusal(runtime::ApiResponse<T> answer) {
  return {std::move(answer.error), answer.http.has_value()};
}

inline void ExpectRefused(const Dunmor& d, const std::vector<RefusedCase>& cases) {
  for (const RefusedCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const size_t before = d.Sent();
    const auto [error, answered] = tc.run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->What(), tc.field + " is required and must be specified");
    EXPECT_EQ(error->As<runtime::GenericOpenAPIError>(), nullptr);
    EXPECT_FALSE(answered);
    EXPECT_EQ(d.Sent(), before);
  }
}

}  // namespace kelvane::client::dunmor::testing
