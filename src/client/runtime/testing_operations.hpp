#pragma once

// Table-driven checks of generated operations through the recording transport. A client's test
// lists its operations as OperationCases over one RecordingHarness (how to run each operation
// with every setter called and bare, what each run sends, an answer that decodes), and
// OperationTableTest runs every check over the whole table: the request on the wire, and what an
// operation answers for each way a call can end. Files handed to multipart operations are
// followed through every check: open and unread when the call ends before the request is built,
// closed once it was built. Include only from tests; any file of a test program may instantiate
// tables, and exactly one of them also includes testing_operation_table.hpp, which defines the
// checks:
//
//   INSTANTIATE_TEST_SUITE_P(Dunmor, OperationTableTest,
//                            ::testing::Values(OperationTableParam{"ImportRoad", RoadTable}),
//                            runtime::testing::TableName);

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/api_response.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/testing_transport.hpp"
#include "http/http_client.hpp"
#include "http/http_request.hpp"

namespace kelvane::client::runtime::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What one run of an operation answered, its result written back as JSON.
struct Outcome {
  std::optional<Error> error;
  std::optional<http::HttpResponse> http;
  std::optional<std::string> result;  // absent when the operation gave no result
};

// The outcome of an operation whose result type is exactly T (void: none), so that a table row
// states the result type and a wrong one does not compile.
// A file result is summarised as the bytes it holds from its start; the test's copy of the
// temporary file is removed then.
template <typename T>
Outcome Summarise(ApiResponse<T> answer) {
  Outcome outcome{std::move(answer.error), std::move(answer.http), std::nullopt};
  if constexpr (std::is_same_v<T, File>) {
    if (answer.result) {
      const File& file = *answer.result;
      const auto read_all = [&file]() -> Result<std::string> {
        KELVANE_CHECK(file->Rewind());
        return file->ReadRest();
      };
      Result<std::string> bytes = read_all();
      outcome.result =
          bytes ? std::move(*bytes) : "cannot read the result: " + bytes.error().What();
      (void)file->Close();
      ::unlink(file->Name().c_str());
    }
  } else if constexpr (!std::is_void_v<T>) {
    if (answer.result) {
      auto json = MarshalValue(*answer.result);
      outcome.result = json ? *json : "cannot write the result: " + json.error().What();
    }
  }
  return outcome;
}

// A request as a test expects it on the wire. A multipart Content-Type is written with
// "{boundary}" in place of its random boundary, and a multipart body as its parts.
struct ExpectedRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
  std::vector<SentPart> parts;  // compared instead of the body when the request is multipart
};

// One operation of a client's table.
struct OperationCase {
  std::string name;
  std::function<Outcome(const Context&)> full;  // every setter called
  std::function<Outcome(const Context&)> bare;  // the builder method and Execute alone
  ExpectedRequest sent;                         // what `full` sends
  // An answer of status 200 that decodes, written in the form the result writes (keys sorted);
  // "" for an operation without a result.
  std::string answer;
  std::string required;       // the builder field whose absence stops `bare`, "" when it runs
  ExpectedRequest bare_sent;  // else what `bare` sends
  // The result is the answer's bytes whatever their content type (a file result): JSON null
  // and an undecodable type come back as they are.
  bool bytes_result = false;
};

inline void ExpectSent(const http::HttpRequest& sent, const ExpectedRequest& want) {
  EXPECT_EQ(sent.method, want.method);
  EXPECT_EQ(sent.url, want.url);
  const std::string boundary = MultipartBoundary(sent);
  Headers headers = sent.headers;
  for (auto& [name, value] : headers) {
    if (!boundary.empty() && name == "Content-Type") {
      value = "multipart/form-data; boundary={boundary}";
    }
  }
  EXPECT_EQ(headers, want.headers);
  if (boundary.empty()) {
    EXPECT_EQ(sent.body, want.body);
    return;
  }
  auto parts = MultipartParts(sent);
  ASSERT_TRUE(parts) << parts.error().What();
  EXPECT_EQ(*parts, want.parts);
}

// The files of the run that just ended: all still open and unread, or all closed.
inline void ExpectFiles(RecordingHarness& h, bool open_and_unread) {
  for (const File& file : h.TakeFiles()) {
    EXPECT_EQ(file->IsOpen(), open_and_unread) << file->Name();
    if (open_and_unread) {
      EXPECT_EQ(::lseek(file->Fd(), 0, SEEK_CUR), 0) << file->Name();
    }
  }
}

// Requests sent since `before` was taken.
inline size_t SentSince(const RecordingHarness& h, size_t before) {
  return h.Transport().Requests().size() - before;
}

// Every operation, fully set and answered 200 with its answer: the request on the wire, and the
// result decoded (an operation without a result decodes nothing, whatever the body holds).
inline void ExpectGoldenRequests(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer.empty()) {
      h.Transport().Answer(200, "<p>not decoded</p>", {{"Content-Type", "text/html"}});
    } else {
      h.Transport().Answer(200, c.answer, {{"Content-Type", "application/json; charset=utf-8"}});
    }
    const Outcome got = c.full(Context());
    ASSERT_FALSE(got.error) << got.error->What();
    ASSERT_TRUE(got.http);
    EXPECT_EQ(got.http->status_code, 200);
    if (c.answer.empty()) {
      EXPECT_FALSE(got.result);
    } else {
      EXPECT_EQ(got.result, c.answer);
    }
    ExpectSent(h.Transport().Requests().back(), c.sent);
    ExpectFiles(h, false);
  }
}

// Every operation run bare: one that requires its body refuses with a plain error and sends
// nothing; every other one sends its defaults.
inline void ExpectBareRuns(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = h.Transport().Requests().size();
    const Outcome got = c.bare(Context());
    if (c.required.empty()) {
      EXPECT_FALSE(got.error) << got.error->What();
      ASSERT_EQ(SentSince(h, before), 1u);
      ExpectSent(h.Transport().Requests().back(), c.bare_sent);
      continue;
    }
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->What(), c.required + " is required and must be specified");
    EXPECT_EQ(got.error->As<GenericOpenAPIError>(), nullptr);
    EXPECT_FALSE(got.http);
    EXPECT_FALSE(got.result);
    EXPECT_EQ(SentSince(h, before), 0u);
  }
}

// Server selection fails first, also for a bare run that lacks its required body: an API error
// with the selection failure's text and no body, nothing sent, a file left open and unread.
inline void ExpectServerSelectionFailsFirst(RecordingHarness& h,
                                            const std::vector<OperationCase>& cases,
                                            const base::ContextKey& server_index) {
  const Context ctx = Context().WithValue(&server_index, 4);
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& run : {c.full, c.bare}) {
      const Outcome got = run(ctx);
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->What(), "index 4 out of range 0");
      const auto* api = got.error->As<GenericOpenAPIError>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Body(), "");
      EXPECT_FALSE(api->Model().has_value());
      EXPECT_FALSE(got.http);
      EXPECT_FALSE(got.result);
      ExpectFiles(h, true);
    }
  }
  EXPECT_TRUE(h.Transport().Requests().empty());
}

// A request that cannot be built (a server URL without a scheme) fails with the building
// failure unchanged and sends nothing; a file was read and closed already.
inline void ExpectPreparationFailure(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  std::string& url = h.Config()->Servers.at(0).URL;
  const std::string server_url = url;
  const std::string scheme = "http://";
  ASSERT_TRUE(server_url.starts_with(scheme));
  url = server_url.substr(scheme.size());
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address =
        c.sent.url.substr(scheme.size(), c.sent.url.find('?') - scheme.size());
    const Outcome got = c.full(Context());
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->What(), "parse \"" + address + "\": missing protocol scheme");
    EXPECT_EQ(got.error->As<GenericOpenAPIError>(), nullptr);
    EXPECT_FALSE(got.http);
    EXPECT_FALSE(got.result);
    ExpectFiles(h, false);
  }
  url = server_url;
  EXPECT_TRUE(h.Transport().Requests().empty());
}

// A request that cannot be sent: the HTTP client's failure unchanged, no response, the file
// closed.
inline void ExpectSendingFailure(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  const Error refused = MakeError("connection refused");
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.Transport().FailWith(refused);
    const Outcome got = c.full(Context());
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->Is(refused)) << got.error->What();
    EXPECT_EQ(got.error->As<GenericOpenAPIError>(), nullptr);
    EXPECT_FALSE(got.http);
    EXPECT_FALSE(got.result);
    ExpectFiles(h, false);
  }
  EXPECT_EQ(h.Transport().Requests().size(), cases.size());
}

// A status of 300 or above: an API error whose text is the status line and whose body is the
// answer's, the response kept with its body, nothing decoded, the file closed.
inline void ExpectFailureStatus(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  const std::string body = R"({"msg":"already exists","errCode":"CONFLICT"})";
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.Transport().Answer(409, body, {{"Content-Type", "application/json"}});
    const Outcome got = c.full(Context());
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->What(), "409 Conflict");
    const auto* api = got.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Body(), body);
    EXPECT_FALSE(api->Model().has_value());
    ASSERT_TRUE(got.http);
    EXPECT_EQ(got.http->status_code, 409);
    EXPECT_EQ(got.http->body, body);
    EXPECT_FALSE(got.result);
    ExpectFiles(h, false);
  }
}

// A status below 300 with an empty body or JSON null: the response, no result and no error.
inline void ExpectEmptySuccess(RecordingHarness& h, const std::vector<OperationCase>& cases) {
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.Transport().Answer(204);
    h.Transport().Answer(200, "null", {{"Content-Type", "application/json"}});
    for (const int status : {204, 200}) {
      const Outcome got = c.full(Context());
      EXPECT_FALSE(got.error) << got.error->What();
      ASSERT_TRUE(got.http);
      EXPECT_EQ(got.http->status_code, status);
      if (c.bytes_result && status == 200) {
        EXPECT_EQ(got.result, "null");
      } else {
        EXPECT_FALSE(got.result);
      }
    }
    ExpectFiles(h, false);
  }
}

// An answer that cannot be decoded (a body under a type that is neither JSON nor XML): an API
// error with the decoding failure's text and the answer's body, the response kept. A result of
// the answer's bytes takes them under any type.
inline void ExpectUndefinedResponseType(RecordingHarness& h,
                                        const std::vector<OperationCase>& cases) {
  for (const OperationCase& c : cases) {
    if (c.answer.empty()) continue;
    SCOPED_TRACE(c.name);
    h.Transport().Answer(201, c.answer, {{"Content-Type", "text/plain"}});
    const Outcome got = c.full(Context());
    if (c.bytes_result) {
      EXPECT_FALSE(got.error) << got.error->What();
      EXPECT_EQ(got.result, c.answer);
      ExpectFiles(h, false);
      continue;
    }
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->What(), "undefined response type");
    const auto* api = got.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Body(), c.answer);
    ASSERT_TRUE(got.http);
    EXPECT_EQ(got.http->body, c.answer);
    ExpectFiles(h, false);
  }
}

// A decoding failure of one operation's answer: an API error with `want` as its text and the
// answer as its body, the response kept.
inline void ExpectDecodingFailure(const Outcome& got, std::string_view answer,
                                  std::string_view want) {
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->What(), want);
  const auto* api = got.error->As<GenericOpenAPIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Body(), answer);
  ASSERT_TRUE(got.http);
  EXPECT_EQ(got.http->body, answer);
}

// The operations of one client as a test of OperationTableTest gets them: made afresh for each
// test, with the harness and client they run on.
struct OperationTable {
  std::shared_ptr<void> owner;  // keeps the harness and the API client alive
  RecordingHarness* harness;
  std::vector<OperationCase> cases;
  const base::ContextKey* server_index;  // the client's context key of the server index
};

struct OperationTableParam {
  std::string name;
  std::function<OperationTable()> make;
};

inline std::string TableName(const ::testing::TestParamInfo<OperationTableParam>& info) {
  return info.param.name;
}

// How a test's parameter is shown in its description: by the table's name, not as raw bytes.
inline void PrintTo(const OperationTableParam& param, std::ostream* out) { *out << param.name; }

class OperationTableTest : public ::testing::TestWithParam<OperationTableParam> {
 protected:
  OperationTable table_ = GetParam().make();
  RecordingHarness& h_ = *table_.harness;
  const std::vector<OperationCase>& cases_ = table_.cases;
};

}  // namespace kelvane::client::runtime::testing
