// The operation engine driven by operation tables as the generator writes them: a few request
// builders of made-up operations and their tables, run against a recording transport.

#include "client/runtime/operation.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>

#include "base/paths.hpp"
#include "base/testing_util.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/testing_transport.hpp"

// Builder fields are found by their offsets, as in the generated tables.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace kelvane::client::runtime {
namespace {

using testing::CoreOver;
using testing::RecordingTransport;

// The address of the shared descriptor of T, short enough for the tables. T has to be the exact
// type of the builder field, std::optional included, because the engine reaches the field through
// a void pointer and an offset and the compiler cannot check the match.
template <typename T>
constexpr const TypeDesc* kType = &kTypeOf<T>;

// POST /v1/topologies/{topologyId}/resources: a required JSON body, a text and a list query.
struct CreateResourceRequest {
  // The tests fill this builder by position, so a field moved or inserted here shifts their
  // values. Fields left out of a braced list stay unset, as in CreateResourceRequest{"t1"}, which
  // has no body.
  std::string topologyId;
  std::optional<Any> topologyResource;
  std::optional<std::string> orgId;
  std::optional<std::vector<std::string>> fields;
};
constexpr std::string_view kJson[] = {"application/json"};
// The row order is the order of the required checks: with both required values missing, topologyId
// is the one reported. The query rows stand as orgId, fields, while the URL the first test expects
// has fields first.
constexpr ParamDesc kCreateResourceParams[] = {
    {ParamKind::kPath,
     "topologyId",
     "topologyId",
     offsetof(CreateResourceRequest, topologyId),
     kType<std::string>,
     true,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
    {ParamKind::kBody,
     "topologyResource",
     "topologyResource",
     offsetof(CreateResourceRequest, topologyResource),
     kType<std::optional<Any>>,
     true,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
    {ParamKind::kQuery,
     "orgId",
     "orgId",
     offsetof(CreateResourceRequest, orgId),
     kType<std::optional<std::string>>,
     false,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
    {ParamKind::kQuery,
     "fields",
     "fields",
     offsetof(CreateResourceRequest, fields),
     kType<std::optional<std::vector<std::string>>>,
     false,
     CollectionFormat::kCsv,
     DefaultKind::kNone,
     {}},
};
// Positional like the struct, so the order of values matters. The result type is
// std::optional<Any> rather than Any, since Execute<Any> passes the address of the optional in its
// answer.
constexpr OperationDesc kCreateResource{"V1ResourceAPIService.CreateResource",
                                        "POST",
                                        "/v1/topologies/{topologyId}/resources",
                                        kJson,
                                        kJson,
                                        kCreateResourceParams,
                                        ResultKind::kJson,
                                        kType<std::optional<Any>>,
                                        0,
                                        nullptr,
                                        nullptr};

// POST /v1/topologies/{topologyId}/tf-blocks/variables: a multipart form of files.
struct CreateVariablesRequest {
  std::string topologyId;
  // A shared handle: a copy in a builder and the test's own variable refer to the same open file,
  // which is how the tests see that a call has closed it. A null handle means no file is attached.
  File hcl;
  std::vector<File> more;
};
constexpr std::string_view kMultipart[] = {"multipart/form-data"};
// File rows carry no type descriptor, so their kind alone tells how the field is read: kFile means
// one File at the offset, kFiles a std::vector<File>.
constexpr ParamDesc kCreateVariablesParams[] = {
    {ParamKind::kPath,
     "topologyId",
     "topologyId",
     offsetof(CreateVariablesRequest, topologyId),
     kType<std::string>,
     true,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
    {ParamKind::kFile,
     "hcl",
     "hcl",
     offsetof(CreateVariablesRequest, hcl),
     nullptr,
     false,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
    {ParamKind::kFiles,
     "more",
     "more",
     offsetof(CreateVariablesRequest, more),
     nullptr,
     false,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
};
// No result kind and no result type, so this table belongs with Execute<void>, which passes a null
// result pointer.
constexpr OperationDesc kCreateVariables{"V1TfBlocksAPIService.CreateTFVariables",
                                         "POST",
                                         "/v1/topologies/{topologyId}/tf-blocks/variables",
                                         kMultipart,
                                         kJson,
                                         kCreateVariablesParams,
                                         ResultKind::kNone,
                                         nullptr,
                                         0,
                                         nullptr,
                                         nullptr};

// POST /v1/violations: an optional JSON body.
struct GetViolationsRequest {
  std::optional<Any> filter;
};
// The body is not required here, unlike topologyResource above: an unset filter passes the checks
// and goes out as JSON null.
constexpr ParamDesc kGetViolationsParams[] = {
    {ParamKind::kBody,
     "filter",
     "filter",
     offsetof(GetViolationsRequest, filter),
     kType<std::optional<Any>>,
     false,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
};
constexpr OperationDesc kGetViolations{"PolicyAPIService.GetPolicyViolations",
                                       "POST",
                                       "/v1/violations",
                                       kJson,
                                       kJson,
                                       kGetViolationsParams,
                                       ResultKind::kNone,
                                       nullptr,
                                       0,
                                       nullptr,
                                       nullptr};

// An error record with a title and a detail, as the table of DELETE /v1/roles/{roleId} declares
// for its status 409.
struct TestProblem {
  // The tests tell an unset title from a missing model: an empty JSON object still yields a
  // record, with both texts unset.
  std::optional<std::string> Title;
  std::optional<std::string> Detail;
  AnyMap AdditionalProperties;
};

// A lookup table of four slots from each name to 1 + its index (RecordDescriptor::Index).
std::array<uint16_t, 4> NameTable(std::initializer_list<std::string_view> names) {
  // Zero marks a free slot, which is why indexes are stored plus one. Collisions move on to the
  // next slot, wrapping from 3 to 0, so at most four names fit; a fifth would search for a free
  // slot forever.
  std::array<uint16_t, 4> table{};
  uint16_t index = 0;
  for (const std::string_view name : names) {
    // The mask keeps the low two bits of the hash and works as a modulo only because the table
    // size, 4, is a power of two. A different size needs a new mask here and in the probing step.
    size_t slot = RecordDescriptor::Hash(name) & 3;
    while (table[slot] != 0) slot = (slot + 1) & 3;
    // Incremented before it is stored: for {"title", "detail"} the slots get 1 for title and 2 for
    // detail, matching rows 0 and 1 of the property table.
    table[slot] = ++index;
  }
  return table;
}

// The tables are static, as the descriptor is, so they last as long as it does. They are defined
// ahead of it because its constructor takes them.
const RecordDescriptor& DescribeTestProblem() {
  static const PropertyDesc kProperties[] = {
      {"title",
       "Title",
       Presence::kOptional,
       {},
       false,
       offsetof(TestProblem, Title),
       kType<std::optional<std::string>>,
       "\"title\":"},
      {"detail",
       "Detail",
       Presence::kOptional,
       {},
       false,
       offsetof(TestProblem, Detail),
       kType<std::optional<std::string>>,
       "\"detail\":"},
  };
  // Indexes into kProperties: detail (1) comes before title (0), which is alphabetical by wire
  // name. Reordering the properties means renumbering this list.
  static const uint16_t kWriteOrder[] = {1, 0};
  // The names must be listed in the order of kProperties, since a slot's number is derived from a
  // name's place in this list.
  static const std::array<uint16_t, 4> kNames = NameTable({"title", "detail"});
  static const RecordDescriptor kDescriptor(
      "TestProblem", kProperties, Decoding::kPlain, {}, {kWriteOrder, kNames, kNames},
      offsetof(TestProblem, AdditionalProperties), kRecordOps<TestProblem>);
  return kDescriptor;
}
// Holds the describing function's address, not a descriptor, so this stays a compile-time constant
// while the descriptor itself is built on the first call.
constexpr TypeDesc kTestProblem{.kind = TypeKind::kRecord, .record = &DescribeTestProblem};

struct DeleteRoleRequest {
  std::string roleId;
};
constexpr ParamDesc kDeleteRoleParams[] = {
    {ParamKind::kPath,
     "roleId",
     "roleId",
     offsetof(DeleteRoleRequest, roleId),
     kType<std::string>,
     true,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
};
// The last three values work together: for status 409 the body is decoded as kTestProblem's
// record, which MoveIntoAny then moves into the error. MoveIntoAny casts from void*, so its type
// argument has to be the very record that kTestProblem describes.
constexpr OperationDesc kDeleteRole{"RoleManagementAPIService.DeleteCustomRole",
                                    "DELETE",
                                    "/v1/roles/{roleId}",
                                    {},
                                    kJson,
                                    kDeleteRoleParams,
                                    ResultKind::kNone,
                                    nullptr,
                                    409,
                                    &kTestProblem,
                                    &MoveIntoAny<TestProblem>};

// GET /v1/topologies/{topologyId}/export: a file result.
struct ExportRequest {
  std::string topologyId;
};
constexpr std::string_view kZip[] = {"application/zip"};
constexpr ParamDesc kExportParams[] = {
    {ParamKind::kPath,
     "topologyId",
     "topologyId",
     offsetof(ExportRequest, topologyId),
     kType<std::string>,
     true,
     CollectionFormat::kNone,
     DefaultKind::kNone,
     {}},
};
// A file result needs no type descriptor, but the call must still be made as Execute<File>: the
// engine writes a std::optional<File> through the untyped result pointer.
constexpr OperationDesc kExport{"V1TopologyAPIService.V1ExportTopology",
                                "GET",
                                "/v1/topologies/{topologyId}/export",
                                {},
                                kZip,
                                kExportParams,
                                ResultKind::kFile,
                                nullptr,
                                0,
                                nullptr,
                                nullptr};

// Shared ground for the tests: core_ sends through transport_, so a test queues an answer there,
// runs an operation table against a builder, and then looks at what was recorded.
class RunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removal goes by name, so it works whether or not the operation under test has closed the
    // file.
    for (const auto& file : temp_files_) ::unlink(file->Name().c_str());
  }

  // Returns an open file positioned at its start. Without the rewind the position would be at the
  // end, a file part would read as empty, and a position of 0 could not serve as proof that
  // nothing was read.
  File TempFileWith(std::string_view bytes) {
    auto file = OsFile::CreateTemp("kelvane-run-");
    EXPECT_TRUE(file);
    EXPECT_TRUE((*file)->WriteAll(bytes));
    EXPECT_TRUE((*file)->Rewind());
    temp_files_.push_back(*file);
    return *file;
  }

  // Seeking by 0 from the current position moves nothing and returns the offset. It needs an open
  // file, so the tests check IsOpen first.
  static off_t Position(const File& file) { return ::lseek(file->Fd(), 0, SEEK_CUR); }

  // The builder travels as an untyped pointer, so Request must be the struct whose offsets the
  // table of `op` holds, and T must fit its result kind; a mismatch compiles and then reads or
  // writes the wrong memory.
  template <typename T, typename Request>
  ApiResponse<T> Run(const OperationDesc& op, const Request& request,
                     const Context& ctx = Context()) {
    return Execute<T>(core_, ctx, op, &request);
  }

  // Declared before core_, whose initializer uses it; members are initialized in declaration
  // order.
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  ClientCore core_ = CoreOver(transport_, "http://api.test/dunmor");
  std::vector<File> temp_files_;
};

// Follows one call from builder to decoded result. The path text "a/b c" becomes "a%2Fb%20c", so
// its slash cannot start a new segment, and the list {"id", "name"} is joined to "id,name" and
// then escaped to "id%2Cname".
TEST_F(RunTest, SendsTheRequestAndDecodesASuccessfulAnswer) {
  transport_->Answer(201, R"({"id":"r1"})", {{"Content-Type", "application/json"}});
  const CreateResourceRequest request{"a/b c", Any::parse(R"({"name":"x"})"), "o1",
                                      std::vector<std::string>{"id", "name"}};
  const auto answer = Run<Any>(kCreateResource, request);
  ASSERT_FALSE(answer.error) << answer.error->What();
  ASSERT_TRUE(answer.http);
  EXPECT_EQ(answer.http->body, R"({"id":"r1"})");
  ASSERT_TRUE(answer.result);
  EXPECT_EQ(*answer.result, Any::parse(R"({"id":"r1"})"));

  const auto sent = transport_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url,
            "http://api.test/dunmor/v1/topologies/a%2Fb%20c/resources?fields=id%2Cname&orgId=o1");
  // The encoded body ends in a newline, which is part of what is sent.
  EXPECT_EQ(sent[0].body, "{\"name\":\"x\"}\n");
  // The whole list is compared, so an extra header, a missing one or a different order fails the
  // test.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"User-Agent", "kelvane-test"}};
  EXPECT_EQ(sent[0].headers, headers);
}

TEST_F(RunTest, AnswersThatCannotBeDecodedAreAPIErrorsWithTheResponseKept) {
  struct Case {
    const char* body;
    const char* content_type;
    const char* want;
  };
  // The content type decides before the bytes are looked at: the first body is valid JSON and
  // still fails under text/plain. Only the third case gets as far as the JSON decoder, which finds
  // the text cut short.
  const Case cases[] = {
      {"{\"id\":1}", "text/plain", "undefined response type"},
      {"<id>1</id>", "application/xml", "XML response bodies are not supported"},
      {"{\"id\":", "application/json", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    transport_->Answer(200, c.body, {{"Content-Type", c.content_type}});
    const auto answer = Run<Any>(kCreateResource, CreateResourceRequest{"t1", Any::object()});
    ASSERT_TRUE(answer.error) << c.body;
    EXPECT_EQ(answer.error->What(), c.want);
    const auto* api = answer.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Body(), c.body);
    // A failed decode leaves no result behind, while the response stays available next to the
    // error.
    EXPECT_FALSE(answer.result);
    ASSERT_TRUE(answer.http);
  }
}

TEST_F(RunTest, DotSegmentsInPathParametersStayInsideTheirSegment) {
  // Left as they are, ".." would be resolved away by URL rules, turning
  // /v1/topologies/../resources into /v1/resources, a different endpoint. The last value looks
  // like the template's own placeholder; its escaped braces show that inserted text is not
  // expanded again.
  for (const auto& [id, want] : std::vector<std::pair<std::string, std::string>>{
           {"..", "http://api.test/dunmor/v1/topologies/%2E%2E/resources"},
           {".", "http://api.test/dunmor/v1/topologies/%2E/resources"},
           {"{topologyId}", "http://api.test/dunmor/v1/topologies/%7BtopologyId%7D/resources"}}) {
    ASSERT_FALSE(Run<Any>(kCreateResource, CreateResourceRequest{id, Any::object()}).error);
    EXPECT_EQ(transport_->Requests().back().url, want);
  }
}

TEST_F(RunTest, ServerSelectionFailsFirstAndLeavesTheFileAlone) {
  const File file = TempFileWith("variable \"a\" {}\n");
  // The empty path parameter would fail the required check.
  const CreateVariablesRequest request{"", file, {}};
  // Asks for server index 3, which the test configuration does not have. Together with the empty
  // path parameter this makes two failures possible, and the one reported shows which step runs
  // first.
  const Context ctx = Context().WithValue(&testing::kTestServerIndex, 3);
  const auto answer = Run<void>(kCreateVariables, request, ctx);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->What(), "index 3 out of range 0");
  // A selection failure is an API error even though nothing was sent, so its body is empty and it
  // has no model. Callers cannot take an API error as proof that there is a response.
  const auto* api = answer.error->As<GenericOpenAPIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Body(), "");
  EXPECT_FALSE(api->Model().has_value());
  EXPECT_FALSE(answer.http);
  EXPECT_TRUE(transport_->Requests().empty());
  // An open file still at offset 0 shows that the call ended before the step that reads and closes
  // file parts.
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(Position(file), 0);
}

TEST_F(RunTest, RequiredChecksFailInDeclaredOrderBeforeAnythingIsSentOrRead) {
  struct Case {
    const char* id;
    bool body_set;
    const char* want;
  };
  // In the first case both required values are missing and the path parameter is named; in the
  // second the path is set, so the check moves on to the body.
  for (const Case& c : {Case{"", false, "topologyId is required and must be specified"},
                        Case{"t1", false, "topologyResource is required and must be specified"}}) {
    CreateResourceRequest request{c.id};
    if (c.body_set) request.topologyResource = Any::object();
    const auto answer = Run<Any>(kCreateResource, request);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->What(), c.want);
    EXPECT_EQ(answer.error->As<GenericOpenAPIError>(), nullptr);  // a plain error
    EXPECT_FALSE(answer.http);
  }
  // The same check with a file attached: the caller can correct the id and run the call again,
  // because the file is neither read nor closed.
  const File file = TempFileWith("bytes");
  const auto answer = Run<void>(kCreateVariables, CreateVariablesRequest{"", file, {}});
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->What(), "topologyId is required and must be specified");
  EXPECT_TRUE(file->IsOpen());
  EXPECT_EQ(Position(file), 0);
  EXPECT_TRUE(transport_->Requests().empty());
}

TEST_F(RunTest, AFailureStatusKeepsTheBodyInTheErrorAndTheResponse) {
  struct Case {
    int status;
    const char* reason;
    const char* want;  // the error text, "" for none
  };
  // A reason sent by the server wins over the standard text, so 404 with "Nowhere" gives "404
  // Nowhere". With no reason the standard text is used, and 599, which has none, leaves the bare
  // number. The pair 299 and 300 pins the boundary between success and failure.
  for (const Case& c : {Case{404, "", "404 Not Found"}, Case{404, "Nowhere", "404 Nowhere"},
                        Case{300, "", "300 Multiple Choices"}, Case{299, "", ""}, Case{204, "", ""},
                        Case{599, "", "599"}}) {
    http::HttpResponse response;
    response.status_code = c.status;
    response.reason = c.reason;
    response.body = R"({"msg":"not here"})";
    transport_->Answer(response);
    const auto answer = Run<void>(kGetViolations, GetViolationsRequest{});
    ASSERT_TRUE(answer.http) << c.status;
    EXPECT_EQ(answer.http->status_code, c.status);
    EXPECT_EQ(answer.http->body, R"({"msg":"not here"})");
    // For the success cases the body is kept in the response but not decoded, since this operation
    // has no result; that it lacks a content type therefore causes no error.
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
    // The table declares no error record, so a JSON body is kept only as text.
    EXPECT_FALSE(api->Model().has_value());
  }
}

TEST_F(RunTest, ADeclaredErrorRecordBecomesTheModel) {
  struct Case {
    bool format_error_message;
    int status;
    const char* body;
    const char* content_type;
    const char* want;
    // An empty string stands for a model whose title is unset or empty; std::nullopt stands for an
    // error without a model.
    std::optional<std::string> title;  // of the model, absent for no model
  };
  const char* busy = R"({"title":"Busy","detail":"in use"})";
  // In the fourth case "DETAIL" fills Detail, so names match regardless of letter case, and the
  // absent title leaves two spaces: "409 Conflict", a space, nothing, then " (in use)". Turning
  // formatting off changes only the text and keeps the model. When the record cannot be decoded,
  // the decoding failure replaces the status line and there is no model. Status 500 is not the
  // declared one, so the same body is left undecoded.
  const Case cases[] = {
      {true, 409, busy, "application/json", "409 Conflict Busy (in use)", "Busy"},
      {true, 409, "{}", "application/json", "409 Conflict", ""},
      {true, 409, "", "application/json", "409 Conflict", ""},
      {true, 409, R"({"DETAIL":"in use"})", "application/json", "409 Conflict  (in use)", ""},
      {false, 409, busy, "application/json", "409 Conflict", "Busy"},
      {true, 409, "[1]", "application/json",
       "json: cannot unmarshal array into value of type TestProblem", std::nullopt},
      {true, 409, busy, "text/plain", "undefined response type", std::nullopt},
      {true, 409, busy, "text/xml", "XML response bodies are not supported", std::nullopt},
      {true, 500, busy, "application/json", "500 Internal Server Error", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A core of its own for each case, because the formatting choice is made when the core is
    // built. This is also why Execute is called directly: Run would use the fixture's core.
    ClientCore core = CoreOver(transport_, "http://api.test/brelto/api", c.format_error_message);
    transport_->Answer(c.status, c.body, {{"Content-Type", c.content_type}});
    const DeleteRoleRequest request{"r1"};
    const auto answer = Execute<void>(core, Context(), kDeleteRole, &request);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->What(), c.want);
    const auto* api = answer.error->As<GenericOpenAPIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Body(), c.body);
    ASSERT_EQ(api->Model().has_value(), c.title.has_value());
    if (c.title) {
      // The cast throws if the model holds another type, so this also checks that the error
      // carries a TestProblem itself.
      EXPECT_EQ(std::any_cast<TestProblem>(api->Model()).Title.value_or(""), *c.title);
    }
  }
}

TEST_F(RunTest, SendingFailuresComeBackUnchangedWithoutAResponse) {
  transport_->FailWith(MakeError("connection refused"));
  const auto answer = Run<Any>(kCreateResource, CreateResourceRequest{"t1", Any::object()});
  ASSERT_TRUE(answer.error);
  // The text comes from the HTTP client, which puts the method and URL before the transport's
  // failure; the operation engine adds nothing of its own.
  EXPECT_EQ(answer.error->What(),
            "Post \"http://api.test/dunmor/v1/topologies/t1/resources\": connection refused");
  EXPECT_FALSE(answer.http);

  // JSON has no form for NaN, so encoding the body fails. The count of 1 below is the refused
  // request from before: this call never reached the transport.
  const auto bad = Run<Any>(kCreateResource, CreateResourceRequest{"t1", Any(std::nan(""))});
  EXPECT_EQ(bad.error->What(), "json: unsupported value: NaN");
  EXPECT_EQ(transport_->Requests().size(), 1u);
}

TEST_F(RunTest, AFilePartIsReadClosedAndSentUnderItsBaseName) {
  const File file = TempFileWith("variable \"a\" {}\n");
  // An unset file in a list adds nothing.
  const CreateVariablesRequest request{"t1", file, {nullptr}};
  ASSERT_FALSE(Run<void>(kCreateVariables, request).error);
  EXPECT_FALSE(file->IsOpen());
  const http::HttpRequest sent = transport_->Requests().at(0);
  // Taken from the request that was sent, so the expected body can be built around whatever
  // boundary it used.
  const std::string boundary = testing::MultipartBoundary(sent);
  ASSERT_FALSE(boundary.empty()) << sent.Header("Content-Type");
  // If the name has no slash, rfind returns npos and adding 1 wraps to 0, so the whole name is
  // kept. Only this last part may appear in the body, not the local directory.
  const std::string base_name = file->Name().substr(file->Name().rfind('/') + 1);
  EXPECT_EQ(sent.body, "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"hcl\"; filename=\"" +
                           base_name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                           "variable \"a\" {}\n\r\n--" +
                           boundary + "--\r\n");

  // The file is spent: running the same call again fails before anything is sent.
  const auto again = Run<void>(kCreateVariables, request);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->What(),
            "cannot read the file of part hcl: read " + file->Name() + ": file already closed");
  EXPECT_EQ(transport_->Requests().size(), 1u);
}

TEST_F(RunTest, EveryFileOfAListIsClosedAndTheFirstReadFailureFailsTheCall) {
  // The first file is closed beforehand so that reading it fails. The second must end up closed
  // all the same: a failed call still uses up the files it was given.
  const File first = TempFileWith("a");
  const File second = TempFileWith("b");
  ASSERT_TRUE(first->Close());
  const auto answer =
      Run<void>(kCreateVariables, CreateVariablesRequest{"t1", {}, {first, second}});
  ASSERT_TRUE(answer.error);
  // The message names the part, "more", and the file's path, which is what tells the entries of
  // one list apart.
  EXPECT_EQ(answer.error->What(),
            "cannot read the file of part more: read " + first->Name() + ": file already closed");
  EXPECT_FALSE(second->IsOpen());
  EXPECT_TRUE(transport_->Requests().empty());
}

TEST_F(RunTest, MultipartWithoutAFileSendsNoBodyAndAnEmptyFileNoPart) {
  // With no file attached there is no multipart body at all, and the content type carries no
  // boundary.
  ASSERT_FALSE(Run<void>(kCreateVariables, CreateVariablesRequest{"t1"}).error);
  const http::HttpRequest bare = transport_->Requests().at(0);
  EXPECT_EQ(bare.body, "");
  EXPECT_EQ(bare.Header("Content-Type"), "multipart/form-data");

  // An attached file with no bytes differs from no file: it is read and closed, and a multipart
  // body is made, but it holds only the closing line "--boundary--".
  const File empty = TempFileWith("");
  ASSERT_FALSE(Run<void>(kCreateVariables, CreateVariablesRequest{"t1", empty}).error);
  EXPECT_FALSE(empty->IsOpen());
  const http::HttpRequest sent = transport_->Requests().at(1);
  const std::string boundary = testing::MultipartBoundary(sent);
  ASSERT_FALSE(boundary.empty()) << sent.Header("Content-Type");
  EXPECT_EQ(sent.body, "--" + boundary + "--\r\n");
}

// The body is sent as the text null rather than left out, so the request still has content and
// keeps its JSON content type.
TEST_F(RunTest, AnUnsetOptionalJsonBodyIsSentAsNull) {
  ASSERT_FALSE(Run<void>(kGetViolations, GetViolationsRequest{}).error);
  const http::HttpRequest sent = transport_->Requests().at(0);
  EXPECT_EQ(sent.body, "null\n");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
}

// File results land in a temporary directory of the test's own, named by TMPDIR while it runs.
class FileResultTest : public RunTest {
 protected:
  void SetUp() override {
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid once the variable changes.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is removed again, not set to an empty string, so later
    // tests in the process see the environment as it was.
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    RunTest::TearDown();
  }

  ApiResponse<File> Export() { return Run<File>(kExport, ExportRequest{"topo-1"}); }

  // Counts the entries directly inside the test's own directory, so a file created and left behind
  // by an operation shows up here.
  size_t FilesLeft() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                             std::filesystem::directory_iterator()));
  }

  // Has to come before dir_, which is initialized from its path.
  base::testing::TempDir tmp_;
  std::filesystem::path dir_{tmp_.Path()};
  std::optional<std::string> old_tmpdir_;
};

TEST_F(FileResultTest, TheWholeAnswerLandsInAPrivateFileThatTheCallerOwns) {
  // The explicit length is needed because the text holds a zero byte, at which construction from a
  // plain literal would stop. The 13 bytes are the 12 written out plus the literal's terminating
  // zero.
  const std::string zip = std::string("PK\x03\x04\0binary\xff", 13);
  // A JSON content type on bytes that are not JSON: a file result takes the bytes as they are and
  // does not look at the type.
  transport_->Answer(200, zip, {{"Content-Type", "application/json"}});
  const ApiResponse<File> answer = Export();
  ASSERT_TRUE(answer.Ok()) << answer.error->What();
  ASSERT_TRUE(answer.result);
  const File& file = *answer.result;
  EXPECT_TRUE(base::paths::Base(file->Name()).starts_with("HttpClientFile"));
  EXPECT_EQ(std::filesystem::path(file->Name()).parent_path(), dir_);
  // The file comes back at its start, so ReadRest below returns everything without a rewind.
  EXPECT_EQ(Position(file), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file->Name().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: reading and writing for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = file->ReadRest();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, zip);
  EXPECT_EQ(answer.http->body, zip);
  EXPECT_EQ(transport_->Requests().at(0).Header("Accept"), "application/zip");
  // Closing does not delete the file; removing it is up to whoever received the result.
  ASSERT_TRUE(file->Close());
  EXPECT_TRUE(std::filesystem::exists(file->Name()));
}

TEST_F(FileResultTest, AnEmptyAnswerGivesNoFile) {
  transport_->Answer(200, "");
  const ApiResponse<File> answer = Export();
  // Success does not promise a result: callers have to test answer.result before using it, even
  // when Ok() is true.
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
  // Only the start of the file name is matched, as the rest differs from one temporary file to the
  // next.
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
  // The old limit is read first because it is both the base for the smaller one and the value to
  // put back.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. It has to be ignored before the limit applies, so that
  // the write returns an error instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards. The answer has 10 bytes, so at most 4 of them fit.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handling are restored straight after the call and before the checks,
  // because a failing ASSERT returns at once and would leave later tests unable to write files.
  const ApiResponse<File> answer = Export();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(answer.error);
  ASSERT_NE(answer.error->As<GenericOpenAPIError>(), nullptr);
  EXPECT_EQ(answer.error->As<GenericOpenAPIError>()->Body(), "0123456789");
  // Here an error and a result come together, unlike when the file cannot be created. A caller
  // that drops the result on error would leave an open, partly written file behind, so it has to
  // be closed and removed in this case too.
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
  // A title of blanks only counts as no title: the text stays "409 Conflict", with no trailing
  // spaces.
  const std::string blank = " ";
  EXPECT_EQ(FormatErrorMessage("409 Conflict", &blank, nullptr), "409 Conflict");
}

}  // namespace
}  // namespace kelvane::client::runtime
