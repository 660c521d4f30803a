#include "client/runtime/operation.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/paths.hpp"
#include "base/testing_util.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/operation_result.hpp"
#include "client/runtime/testing_transport.hpp"

namespace kelvane::client::runtime {
namespace {

using testing::CoreOver;
using testing::RecordingTransport;

const OperationSpec kCreateResource{"V1ResourceAPIService.CreateResource",
                                    "POST",
                                    "/v1/topologies/{topologyId}/resources",
                                    {"application/json"},
                                    {"application/json"}};
const OperationSpec kCreateVariables{"V1TfBlocksAPIService.CreateTFVariables",
                                     "POST",
                                     "/v1/topologies/{topologyId}/tf-blocks/variables",
                                     {"multipart/form-data"},
                                     {"application/json"}};
const OperationSpec kDeleteRole{"RoleManagementAPIService.DeleteCustomRole",
                                "DELETE",
                                "/v1/roles/{roleId}",
                                {},
                                {"application/json"}};

JsonBody JsonText(std::string text) {
  return JsonBody{[text] { return Result<std::string>(text); }};
}

class RunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& file : temp_files_) ::unlink(file->Name().c_str());
  }

  File TempFileWith(std::string_view bytes) {
    auto file = OsFile::CreateTemp("kelvane-run-");
    EXPECT_TRUE(file);
    EXPECT_TRUE((*file)->WriteAll(bytes));
    EXPECT_TRUE((*file)->Rewind());
    temp_files_.push_back(*file);
    return *file;
  }

  static off_t Position(const File& file) { return ::lseek(file->Fd(), 0, SEEK_CUR); }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  ClientCore core_ = CoreOver(transport_, "http://api.test/dunmor");
  std::vector<File> temp_files_;
};

TEST_F(RunTest, SendsTheRequestAndHandsBackASuccessfulAnswer) {
  transport_->Answer(201, R"({"id":"r1"})", {{"Content-Type", "application/json"}});
  Call call(kCreateResource);
  call.Path("topologyId", "topologyId", "a/b c");
  call.Require("topologyResource", true);
  call.Query("orgId", ToParamValue(std::string("o1")));
  call.Query("fields", ToParamValue(std::vector<std::string>{"id", "name"}),
             CollectionFormat::kCsv);
  call.SetBody(JsonText(R"({"name":"x"})"));
  const RawAnswer answer = runtime::Run(core_, Context(), call);
  ASSERT_FALSE(answer.error) << answer.error->What();
  ASSERT_TRUE(answer.http);
  EXPECT_EQ(answer.http->body, R"({"id":"r1"})");

  const auto sent = transport_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url,
            "http://api.test/dunmor/v1/topologies/a%2Fb%20c/resources?fields=id%2Cname&orgId=o1");
  EXPECT_EQ(sent[0].body, "{\"name\":\"x\"}\n");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"User-Agent", "kelvane-test"}};
  EXPECT_EQ(sent[0].headers, headers);
}

TEST_F(RunTest, DotSegmentsInPathParametersStayInsideTheirSegment) {
  for (const auto& [id, want] : std::vector<std::pair<std::string, std::string>>{
           {"..", "http://api.test/dunmor/v1/topologies/%2E%2E/resources"},
           {".", "http://api.test/dunmor/v1/topologies/%2E/resources"},
           {"{topologyId}", "http://api.test/dunmor/v1/topologies/%7BtopologyId%7D/resources"}}) {
    Call call(kCreateResource);
    call.Path("topologyId", "topologyId", id);
    call.SetBody(JsonText("{}"));
    ASSERT_FALSE(runtime::Run(core_, Context(), call).error);
    EXPECT_EQ(transport_->Requests().back().url, want);
  }
}

TEST_F(RunTest, ServerSelectionFailsFirstAndLeavesTheFileAlone) {
  const File file = TempFileWith("variable \"a\" {}\n");
  Call call(kCreateVariables);
  call.Path("topologyId", "topologyId", "");  // would fail the required check
  call.Require("hcl", false);
  call.Attach("hcl", file);
  const Context ctx = Context().WithValue(&testing::kTestServerIndex, 3);
  const RawAnswer answer = runtime::Run(core_, ctx, call);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->What(), "index 3 out of range 0");
  const auto* api = answer.error->As<GenericOpenAPIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Body(), "");
  EXPECT_FALSE(api->Model().has_value());
  EXPECT_FALSE(answer.http);
  EXPECT_TRUE(transport_->Requests().empty());
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(Position(file), 0);
}

TEST_F(RunTest, RequiredChecksFailInDeclaredOrderBeforeAnythingIsSentOrRead) {
  struct Case {
    const char* id;
    bool body_set;
    const char* want;
  };
  for (const Case& c : {Case{"", false, "topologyId is required and must be specified"},
                        Case{"t1", false, "topologyResource is required and must be specified"}}) {
    const File file = TempFileWith("bytes");
    Call call(kCreateResource);
    call.Path("topologyId", "topologyId", c.id);
    call.Require("topologyResource", c.body_set);
    call.Attach("hcl", file);
    const RawAnswer answer = runtime::Run(core_, Context(), call);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->What(), c.want);
    EXPECT_EQ(answer.error->As<GenericOpenAPIError>(), nullptr);  // a plain error
    EXPECT_FALSE(answer.http);
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(Position(file), 0);
  }
  EXPECT_TRUE(transport_->Requests().empty());
}

TEST_F(RunTest, AFailureStatusKeepsTheBodyInTheErrorAndTheResponse) {
  struct Case {
    int status;
    const char* reason;
    const char* want;  // the error text, "" for none
  };
  for (const Case& c : {Case{404, "", "404 Not Found"}, Case{404, "Nowhere", "404 Nowhere"},
                        Case{300, "", "300 Multiple Choices"}, Case{299, "", ""}, Case{204, "", ""},
                        Case{599, "", "599"}}) {
    http::HttpResponse response;
    response.status_code = c.status;
    response.reason = c.reason;
    response.body = R"({"msg":"not here"})";
    transport_->Answer(response);
    Call call(kCreateResource);
    call.Path("topologyId", "topologyId", "t1");
    call.SetBody(JsonText("{}"));
    const RawAnswer answer = runtime::Run(core_, Context(), call);
    ASSERT_TRUE(answer.http) << c.status;
    EXPECT_EQ(answer.http->status_code, c.status);
    EXPECT_EQ(answer.http->body, R"({"msg":"not here"})");
    if (std::string_view(c.want).empty()) {
      EXPECT_FALSE(answer.error) << c.status;
      continue;
    }
    ASSERT_TRUE(answer.error) << c.status;
    EXPECT_EQ(answer.error->What(), c.want);
    const auto* api = answer.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Error(), c.want);
    EXPECT_EQ(api->Body(), R"({"msg":"not here"})");
    EXPECT_FALSE(api->Model().has_value());
  }
}

TEST_F(RunTest, ADeclaredErrorRecordBecomesTheModel) {
  struct Case {
    bool format_error_message;
    Result<ErrorModelAnswer> decoded;
    const char* want;
    bool has_model;
  };
  const Case cases[] = {
      {true, ErrorModelAnswer{std::string("assignments"), "Busy", "in use"},
       "409 Conflict Busy (in use)", true},
      {true, ErrorModelAnswer{std::string("assignments"), std::nullopt, std::nullopt},
       "409 Conflict", true},
      {true, ErrorModelAnswer{std::string("assignments"), std::nullopt, "in use"},
       "409 Conflict  (in use)", true},
      {false, ErrorModelAnswer{std::string("assignments"), "Busy", "in use"}, "409 Conflict", true},
      {true, std::unexpected(MakeError("json: cannot unmarshal array")),
       "json: cannot unmarshal array", false},
  };
  for (const Case& c : cases) {
    ClientCore core = CoreOver(transport_, "http://api.test/brelto/api", c.format_error_message);
    transport_->Answer(409, "[1]", {{"Content-Type", "application/json"}});
    Call call(kDeleteRole);
    call.Path("roleId", "roleId", "r1");
    std::string seen;
    call.OnErrorStatus(409, [&](std::string_view bytes, std::string_view type) {
      seen = std::string(bytes) + " as " + std::string(type);
      return c.decoded;
    });
    const RawAnswer answer = runtime::Run(core, Context(), call);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(seen, "[1] as application/json");
    EXPECT_EQ(answer.error->What(), c.want);
    const auto* api = answer.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Body(), "[1]");
    EXPECT_EQ(api->Model().has_value(), c.has_model);
    if (c.has_model) {
      EXPECT_EQ(std::any_cast<std::string>(api->Model()), "assignments");
    }
  }
  // Another failure status is not decoded.
  transport_->Answer(500, "oops");
  Call call(kDeleteRole);
  call.Path("roleId", "roleId", "r1");
  call.OnErrorStatus(409, [](std::string_view, std::string_view) -> Result<ErrorModelAnswer> {
    ADD_FAILURE() << "decoded a 500";
    return ErrorModelAnswer{};
  });
  EXPECT_EQ(runtime::Run(core_, Context(), call).error->What(), "500 Internal Server Error");
}

TEST_F(RunTest, SendingFailuresComeBackUnchangedWithoutAResponse) {
  transport_->FailWith(MakeError("connection refused"));
  Call call(kCreateResource);
  call.Path("topologyId", "topologyId", "t1");
  call.SetBody(JsonText("{}"));
  const RawAnswer answer = runtime::Run(core_, Context(), call);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->What(),
            "Post \"http://api.test/dunmor/v1/topologies/t1/resources\": connection refused");
  EXPECT_FALSE(answer.http);

  Call bad(kCreateResource);
  bad.Path("topologyId", "topologyId", "t1");
  bad.SetBody(JsonBody{[] { return Result<std::string>(Fail("json: unsupported value: NaN")); }});
  EXPECT_EQ(runtime::Run(core_, Context(), bad).error->What(), "json: unsupported value: NaN");
  EXPECT_EQ(transport_->Requests().size(), 1u);
}

TEST_F(RunTest, AFilePartIsReadClosedAndSentUnderItsBaseName) {
  const File file = TempFileWith("variable \"a\" {}\n");
  Call call(kCreateVariables);
  call.Path("topologyId", "topologyId", "t1");
  call.Attach("hcl", file);
  call.Attach("hcl", nullptr);  // an unset file adds nothing
  ASSERT_FALSE(runtime::Run(core_, Context(), call).error);
  EXPECT_FALSE(file->IsOpen());
  const http::HttpRequest sent = transport_->Requests().at(0);
  const std::string boundary = testing::MultipartBoundary(sent);
  ASSERT_FALSE(boundary.empty()) << sent.Header("Content-Type");
  const std::string base_name = file->Name().substr(file->Name().rfind('/') + 1);
  EXPECT_EQ(sent.body, "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"hcl\"; filename=\"" +
                           base_name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                           "variable \"a\" {}\n\r\n--" +
                           boundary + "--\r\n");

  // The file is spent: running the same call again fails before anything is sent.
  const RawAnswer again = runtime::Run(core_, Context(), call);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->What(),
            "cannot read the file of part hcl: read " + file->Name() + ": file already closed");
  EXPECT_EQ(transport_->Requests().size(), 1u);
}

TEST_F(RunTest, MultipartWithoutAFileSendsNoBodyAndAnEmptyFileNoPart) {
  Call without(kCreateVariables);
  without.Path("topologyId", "topologyId", "t1");
  ASSERT_FALSE(runtime::Run(core_, Context(), without).error);
  const http::HttpRequest bare = transport_->Requests().at(0);
  EXPECT_EQ(bare.body, "");
  EXPECT_EQ(bare.Header("Content-Type"), "multipart/form-data");

  const File empty = TempFileWith("");
  Call with_empty(kCreateVariables);
  with_empty.Path("topologyId", "topologyId", "t1");
  with_empty.Attach("hcl", empty);
  ASSERT_FALSE(runtime::Run(core_, Context(), with_empty).error);
  EXPECT_FALSE(empty->IsOpen());
  const http::HttpRequest sent = transport_->Requests().at(1);
  const std::string boundary = testing::MultipartBoundary(sent);
  ASSERT_FALSE(boundary.empty()) << sent.Header("Content-Type");
  EXPECT_EQ(sent.body, "--" + boundary + "--\r\n");
}

TEST_F(RunTest, AnUnsetOptionalJsonBodyIsSentAsNull) {
  const OperationSpec spec{"PolicyAPIService.GetPolicyViolations",
                           "POST",
                           "/v1/violations",
                           {"application/json"},
                           {"application/json"}};
  Call call(spec);
  call.SetBody(JsonText("null"));
  ASSERT_FALSE(runtime::Run(core_, Context(), call).error);
  const http::HttpRequest sent = transport_->Requests().at(0);
  EXPECT_EQ(sent.body, "null\n");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
}

// File results land in a temporary directory of the test's own, named by TMPDIR while it runs.
class FileResultTest : public RunTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    RunTest::TearDown();
  }

  ApiResponse<File> Export() {
    const OperationSpec spec{"V1TopologyAPIService.V1ExportTopology",
                             "GET",
                             "/v1/topologies/{topologyId}/export",
                             {},
                             {"application/zip"}};
    Call call(spec);
    call.Path("topologyId", "topologyId", "topo-1");
    return Execute<File>(core_, Context(), call);
  }

  size_t FilesLeft() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }

  base::testing::TempDir tmp_;
  std::filesystem::path dir_{tmp_.Path()};
  std::optional<std::string> old_tmpdir_;
};

TEST_F(FileResultTest, TheWholeAnswerLandsInAPrivateFileThatTheCallerOwns) {
  const std::string zip = std::string("PK\x03\x04\0binary\xff", 13);
  transport_->Answer(200, zip, {{"Content-Type", "application/json"}});
  const ApiResponse<File> answer = Export();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  ASSERT_TRUE(answer.result);
  const File& file = *answer.result;
  EXPECT_TRUE(base::paths::Base(file->Name()).starts_with("HttpClientFile"));
  EXPECT_EQ(std::filesystem::path(file->Name()).parent_path(), dir_);
  EXPECT_EQ(Position(file), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file->Name().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = file->ReadRest();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, zip);
  EXPECT_EQ(answer.http->body, zip);
  EXPECT_EQ(transport_->Requests().at(0).Header("Accept"), "application/zip");
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(std::filesystem::exists(file->Name()));
}

TEST_F(FileResultTest, AnEmptyAnswerGivesNoFile) {
  transport_->Answer(200, "");
  const ApiResponse<File> answer = Export();
  EXPECT_TRUE(answer.Ok());
  EXPECT_FALSE(answer.result);
  ASSERT_TRUE(answer.http);
  EXPECT_EQ(FilesLeft(), 0u);
}

TEST_F(FileResultTest, AFileThatCannotBeMadeFailsWithTheAnswerKept) {
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  transport_->Answer(200, "PK");
  const ApiResponse<File> answer = Export();
  ASSERT_TRUE(answer.error);
  EXPECT_NE(answer.error->What().find("missing/HttpClientFile"), std::string::npos)
      << answer.error->What();
  const auto* api = answer.error->As<GenericOpenAPIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Body(), "PK");
  EXPECT_FALSE(answer.result);
  ASSERT_TRUE(answer.http);
  EXPECT_EQ(answer.http->body, "PK");
}

TEST_F(FileResultTest, AFileThatCannotBeFilledIsHandedOverWithTheError) {
  transport_->Answer(200, "0123456789");
  // Files may grow to 4 bytes only while the operation runs; a write beyond fails with EFBIG.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ApiResponse<File> answer = Export();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(answer.error);
  ASSERT_NE(answer.error->As<GenericOpenAPIError>(), nullptr);
  EXPECT_EQ(answer.error->As<GenericOpenAPIError>()->Body(), "0123456789");
  ASSERT_TRUE(answer.result);
  ASSERT_TRUE(*answer.result);
  EXPECT_TRUE((*answer.result)->IsOpen());
  EXPECT_TRUE(std::filesystem::exists((*answer.result)->Name()));
  EXPECT_EQ(FilesLeft(), 1u);
}

TEST(FormatErrorMessageTest, TitleAndDetailWhenPresent) {
  const std::string title = "Busy";
  const std::string detail = "in use";
  EXPECT_EQ(FormatErrorMessage("409 Conflict", &title, &detail), "409 Conflict Busy (in use)");
  EXPECT_EQ(FormatErrorMessage("409 Conflict", &title, nullptr), "409 Conflict Busy");
  EXPECT_EQ(FormatErrorMessage("409 Conflict", nullptr, nullptr), "409 Conflict");
  const std::string blank = " ";
  EXPECT_EQ(FormatErrorMessage("409 Conflict", &blank, nullptr), "409 Conflict");
}

}  // namespace
}  // namespace kelvane::client::runtime
