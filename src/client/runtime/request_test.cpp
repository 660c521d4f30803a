/*
 * Checks how an operation's parts become an HTTP request: choosing a content type, encoding the
 * body, escaping path segments and assembling URL, headers and form data. The first tests call
 * SniffContentType, DetectContentType, SetBody, the content-type patterns and PathEscape directly
 * with tables of input and expected output. The fixture tests then go through PrepareRequest,
 * which takes the header map by reference and may write the chosen Content-Type back into it, so
 * steps within one test depend on what the previous call left there. The last test sends a
 * prepared request through CurlTransport to a local capture server and compares the received head
 * and body byte for byte.
 */
#include "client/runtime/request.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "client/runtime/testing_transport.hpp"
#include "http/curl_transport.hpp"
#include "http/testing_http_server.hpp"

namespace kelvane::client::runtime {
namespace {

using namespace std::string_literals;

TEST(SniffContentTypeTest, KnowsTheCommonSignaturesAndTellsTextFromBinary) {
  struct Case {
    // A std::string rather than a C string, because several signatures contain zero bytes. Such a
    // literal needs the s suffix to keep what follows the first zero.
    std::string bytes;
    const char* want;
  };
  // Some literals are split in two because a hex escape takes every hex digit after it: "\x00"
  // directly before "AVI" would read on into the A. In the first ftyp case the box size is 0x18 =
  // 24 and the major brand is isom, so the match comes from the compatible brand mp41 at offset
  // 16. The qt box is 16 bytes long and has no compatible brands, so it falls through to the
  // binary check, where its zero bytes decide.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello, world\n", "text/plain; charset=utf-8"},
      {"plain \x1b[1mbold\x1b[0m", "text/plain; charset=utf-8"},  // ESC is not binary
      {"a\x00b"s, "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      {" \n\t<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // "<p" needs a blank or ">" after it
      {"<html", "text/plain; charset=utf-8"},  // no terminating byte at all
      {"  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\x00h", "text/plain; charset=utf-16be"},
      {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"BM....", "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00mp41isom"s,
       "video/mp4"},
      {"\x00\x00\x00\x10"
       "ftypmp42\x00\x00\x00\x00"s,
       "video/mp4"},
      {"\x00\x00\x00\x10"
       "ftypqt  \x00\x00\x00\x00"s,
       "application/octet-stream"},
      {"\x1a\x45\xdf\xa3\x9f", "video/webm"},
      {"\x1f\x8b\x08\x00", "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
      {std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},  // only 512 bytes count
  };
  for (const Case& c : cases) EXPECT_EQ(SniffContentType(c.bytes), c.want) << c.bytes;
}

// The first group looks only at the kind of body: raw bytes are sniffed, while a stream is
// reported as binary without its content being consulted. The table then checks the bytes SetBody
// yields for a body under a given content type.
TEST(BodyTest, ContentTypeByKindAndEncodedBytes) {
  EXPECT_EQ(DetectContentType(JsonBody{}), "application/json; charset=utf-8");
  EXPECT_EQ(DetectContentType(TextBody{"x"}), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(BytesBody{"%PDF-1.4"}), "application/pdf");
  EXPECT_EQ(DetectContentType(BytesBody{"\x00\x01"s}), "application/octet-stream");
  EXPECT_EQ(DetectContentType(StreamBody{}), "application/octet-stream");

  const JsonBody json{[] { return Result<std::string>(R"({"a":"\u003cb\u003e"})"); }};
  const JsonBody failing{[] { return Result<std::string>(Fail("json: unsupported value: NaN")); }};
  auto stream = OsFile::CreateTemp("kelvane-body");
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->WriteAll("streamed"));
  // Writing leaves the file position at the end, so without the rewind the first stream case would
  // read nothing.
  ASSERT_TRUE((*stream)->Rewind());
  struct Case {
    Body body;
    const char* content_type;
    const char* want;  // the bytes, or the error text after "!"
  };
  // Order matters for the two stream cases, which share one open file: the first reads it to the
  // end, so the second gets no bytes. An empty result is refused, as the empty text body shows,
  // with the same message as a type that does not suit the body.
  const Case cases[] = {
      {json, "application/json", "{\"a\":\"\\u003cb\\u003e\"}\n"},
      {json, "application/problem+json; charset=utf-8", "{\"a\":\"\\u003cb\\u003e\"}\n"},
      {json, "text/plain", "!invalid body type text/plain\n"},
      {json, "application/xml", "!XML request bodies are not supported"},
      {failing, "application/json", "!json: unsupported value: NaN"},
      {TextBody{"hi"}, "application/json", "hi"},
      {TextBody{""}, "text/plain; charset=utf-8", "!invalid body type text/plain; charset=utf-8\n"},
      {BytesBody{"raw"}, "application/xml", "raw"},
      {StreamBody{*stream}, "application/octet-stream", "streamed"},
      {StreamBody{*stream}, "application/octet-stream",
       "!invalid body type application/octet-stream\n"},  // read to its end already
  };
  for (const Case& c : cases) {
    auto bytes = SetBody(c.body, c.content_type);
    const std::string_view want = c.want;
    if (want.starts_with('!')) {
      // Must stop the test here, since error() is read next and holds a value only after a
      // failure.
      ASSERT_FALSE(bytes) << want;
      EXPECT_EQ(bytes.error().What(), want.substr(1));
    } else {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(bytes) << bytes.error().What();
      EXPECT_EQ(*bytes, want);
    }
  }
  ::unlink((*stream)->Name().c_str());
}

TEST(ContentTypeTest, JsonAndXmlPatternsMatchAnywhereInAnyCase) {
  for (const char* type :
       {"application/json", "text/json", "application/problem+json",
        "application/json; charset=utf-8", "APPLICATION/JSON", "x application/json"}) {
    EXPECT_TRUE(IsJsonContentType(type)) << type;
    EXPECT_FALSE(IsXmlContentType(type)) << type;
  }
  for (const char* type : {"text/xml", "application/atom+xml", "Application/XML; q=1"}) {
    EXPECT_TRUE(IsXmlContentType(type)) << type;
    EXPECT_FALSE(IsJsonContentType(type)) << type;
  }
  for (const char* type :
       {"", "text/plain", "application/zip", "image/json", "application/jsonx"}) {
    // The pattern is not anchored at its end, so application/jsonx counts as JSON and is the one
    // expected match in this list. The image/json entry shows that the part before the slash
    // matters too.
    EXPECT_EQ(IsJsonContentType(type), std::string_view(type) == "application/jsonx") << type;
    EXPECT_FALSE(IsXmlContentType(type)) << type;
  }
}

// A slash inside a value must become %2F, or it would start a new segment. The segments "." and
// ".." are escaped whole because URL resolution treats them as steps in the path, while "..." is
// an ordinary name. Non-ASCII text is escaped per UTF-8 byte, so é gives two escapes.
TEST(PathEscapeTest, KeepsAParameterInsideItsSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"$&+:=@", "$&+:=@"},
      {"a/b c", "a%2Fb%20c"},
      {"?;,#%{}", "%3F%3B%2C%23%25%7B%7D"},
      {"é", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [segment, want] : cases) EXPECT_EQ(PathEscape(segment), want) << segment;
}

// Keeps one configuration and one header map for the length of a test. GoogleTest builds a new
// fixture for each test, so nothing carries over between tests.
class PrepareRequestTest : public ::testing::Test {
 protected:
  // Defaults describe a plain POST without query or form, so a test spells out only what it is
  // about. The null context stands for a request that nobody cancels.
  Result<http::HttpRequest> Prepare(const Body& body, const ValueLists& query = {},
                                    const ValueLists& form = {},
                                    const std::vector<FormFile>& files = {},
                                    std::string_view url = "http://api.test/v1/things/x",
                                    std::string_view method = "POST") {
    return PrepareRequest(cfg_, nullptr, url, method, body, headers_, query, form, files);
  }

  static std::string BoundaryOf(const http::HttpRequest& request) {
    std::string boundary = testing::MultipartBoundary(request);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_FALSE(boundary.empty()) << request.Header("Content-Type");
    return boundary;
  }

  Configuration cfg_;
  // Both input and output: PrepareRequest reads the operation's Content-Type here and stores the
  // one it settled on.
  HeaderMap headers_;
};

TEST_F(PrepareRequestTest, ABodyTakesTheOperationsContentTypeOrOneForItsKind) {
  headers_["Content-Type"] = "application/json";
  auto request = Prepare(JsonBody{[] { return Result<std::string>("null"); }});
  ASSERT_TRUE(request) << request.error().What();
  EXPECT_EQ(request->body, "null\n");
  EXPECT_EQ(request->Header("Content-Type"), "application/json");

  // Without clearing, the Content-Type of the previous call would count as the operation's own
  // choice, and no type would be derived from the new body.
  headers_.clear();
  request = Prepare(TextBody{"hello"});
  ASSERT_TRUE(request);
  EXPECT_EQ(headers_["Content-Type"], "text/plain; charset=utf-8");
  EXPECT_EQ(request->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(request->body, "hello");

  // The text/plain stored by the last call must go, since SetBody refuses a JSON body under that
  // type.
  headers_.clear();
  request = Prepare(JsonBody{[] { return Result<std::string>("{}"); }});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Header("Content-Type"), "application/json; charset=utf-8");

  headers_.clear();
  request = Prepare(std::monostate{}, {}, {}, {}, "http://api.test/x", "GET");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, "");
  EXPECT_TRUE(request->headers.empty());  // no body, no type, no user agent configured
}

TEST_F(PrepareRequestTest, MultipartBodyHoldsFieldsThenNonEmptyFiles) {
  headers_["Content-Type"] = "multipart/form-data";
  // Fields come out in key order, and "@" sorts before letters, so @path leads. Its value is sent
  // as literal text; the leading "@" does not cause a file to be read.
  const ValueLists form = {{"name", {"a \"b\"", "second"}}, {"@path", {"/etc/passwd"}}};
  // Each entry gives the content, the path and the form field name. The second is dropped for its
  // empty content and the third for its empty path. Only the last path component is sent as
  // filename, with quote and backslash escaped by a backslash and CR LF written as %0D%0A, so that
  // a name cannot end its header line early.
  const std::vector<FormFile> files = {
      {"hcl bytes", "/tmp/x/variables.tf", "hcl"},
      {"", "/tmp/x/empty.tf", "hcl"},
      {"orphan", "", "hcl"},
      {"z", "dir/odd\"\\\r\n.tf", "extra"},
  };
  auto request = Prepare(std::monostate{}, {}, form, files);
  ASSERT_TRUE(request) << request.error().What();
  const std::string b = BoundaryOf(*request);
  EXPECT_EQ(request->body,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"@path\"\r\n\r\n/etc/passwd" +
                "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\na \"b\"" +
                "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nsecond" +
                "\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"hcl\"; filename=\"variables.tf\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nhcl bytes" +
                "\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"extra\"; "
                "filename=\"odd\\\"\\\\%0D%0A.tf\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\nz" +
                "\r\n--" + b + "--\r\n");
  // The type with its boundary is also stored in the map, which is why the plain type is set again
  // before each further call.
  EXPECT_EQ(headers_["Content-Type"], request->Header("Content-Type"));

  // Only empty parts: the closing boundary alone, under a fresh boundary.
  headers_["Content-Type"] = "multipart/form-data";
  // The list of files is not empty although its only entry is skipped, so a multipart body is
  // still written, unlike the case without fields and files.
  auto empty = Prepare(std::monostate{}, {}, {}, {{"", "/tmp/x/empty.tf", "hcl"}});
  ASSERT_TRUE(empty);
  const std::string other = BoundaryOf(*empty);
  EXPECT_EQ(empty->body, "--" + other + "--\r\n");
  EXPECT_NE(other, b);

  // No fields and no files: no body, and the operation's type stays as it was.
  headers_["Content-Type"] = "multipart/form-data";
  auto none = Prepare(std::monostate{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->body, "");
  EXPECT_EQ(none->Header("Content-Type"), "multipart/form-data");

  headers_["Content-Type"] = "multipart/form-data";
  auto both = Prepare(TextBody{"x"}, {}, {{"a", {"1"}}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().What(), "Cannot specify postBody and multipart form at the same time.");
}

TEST_F(PrepareRequestTest, UrlEncodedFormBecomesTheBody) {
  headers_["Content-Type"] = "application/x-www-form-urlencoded";
  // Fields are sorted by key while the values of one key keep their order. Brackets in a form key
  // are escaped, whereas the query test expects them left as they are.
  auto request = Prepare(std::monostate{}, {}, {{"b", {"x y"}}, {"a[0]", {"1", "&"}}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, "a%5B0%5D=1&a%5B0%5D=%26&b=x+y");

  // The form type set at the top still stands in headers_, so this call takes the same path and
  // fails only because a body is given as well.
  auto both = Prepare(TextBody{"x"}, {}, {{"a", {"1"}}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().What(),
            "Cannot specify postBody and x-www-form-urlencoded form at the same time.");
}

TEST_F(PrepareRequestTest, QueryIsSortedEscapedAndKeepsBracketsInKeys) {
  struct Case {
    const char* url;
    ValueLists query;
    const char* want;
  };
  // Parameters already in the URL are merged with the given ones and come first under the same
  // key: z=9&a=0 plus a=1 gives a=0&a=1&z=9, and the fragment is dropped. Brackets stay literal in
  // keys but are escaped in values. In the last case only the scheme is rewritten, to lower case;
  // existing path escapes are neither decoded nor escaped twice.
  const Case cases[] = {
      {"http://api.test/v1",
       {{"b", {"2"}}, {"a", {"1", "x y"}}},
       "http://api.test/v1?a=1&a=x+y&b=2"},
      {"http://api.test/v1",
       {{"fields", {"id,resourceType"}}},
       "http://api.test/v1?fields=id%2CresourceType"},
      {"http://api.test/v1", {{"fields[0]", {"[x]"}}}, "http://api.test/v1?fields[0]=%5Bx%5D"},
      {"http://api.test/v1", {{"empty", {""}}}, "http://api.test/v1?empty="},
      {"http://api.test/v1", {}, "http://api.test/v1"},
      {"http://api.test/v1?z=9&a=0#frag", {{"a", {"1"}}}, "http://api.test/v1?a=0&a=1&z=9"},
      {"HTTP://user@api.test:8080/a%2Fb/%2E%2E", {}, "http://user@api.test:8080/a%2Fb/%2E%2E"},
  };
  for (const Case& c : cases) {
    auto request = Prepare(std::monostate{}, c.query, {}, {}, c.url, "GET");
    ASSERT_TRUE(request) << c.url << ": " << request.error().What();
    EXPECT_EQ(request->url, c.want);
  }
}

TEST_F(PrepareRequestTest, HostAndSchemeOfTheConfigurationWin) {
  // The configured host replaces host and port together, while the path, including /base, and the
  // query stay those of the URL.
  cfg_.Host = "other.test:9000";
  cfg_.Scheme = "https";
  auto request =
      Prepare(std::monostate{}, {{"q", {"1"}}}, {}, {}, "http://api.test/base/v1/x", "GET");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "https://other.test:9000/base/v1/x?q=1");
}

TEST_F(PrepareRequestTest, RefusesBadUrlsAndMethods) {
  // Messages quote the URL with control characters escaped, so the newline in the last case
  // appears as a backslash and n.
  const std::pair<const char*, const char*> cases[] = {
      {"api.test/v1", "parse \"api.test/v1\": missing protocol scheme"},
      {"/v1/x", "parse \"/v1/x\": missing protocol scheme"},
      {"http:/v1", "parse \"http:/v1\": missing host"},
      {"http:///v1", "parse \"http:///v1\": missing host"},
      {"http://a b/v1", "parse \"http://a b/v1\": invalid character \" \" in host name"},
      {"http://a/%zz", "parse \"http://a/%zz\": invalid URL escape \"%zz\""},
      {"http://a/x\ny", "parse \"http://a/x\\ny\": net/url: invalid control character in URL"},
  };
  for (const auto& [url, want] : cases) {
    auto request = Prepare(std::monostate{}, {}, {}, {}, url, "GET");
    ASSERT_FALSE(request) << url;
    EXPECT_EQ(request.error().What(), want);
  }
  // The method stands before a blank in the request line, so one that contains a blank is refused.
  auto method = Prepare(std::monostate{}, {}, {}, {}, "http://a/x", "GET /x");
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().What(), "net/http: invalid method \"GET /x\"");
}

TEST_F(PrepareRequestTest, HeadersInMapOrderThenUserAgentThenDefaults) {
  cfg_.UserAgent = "kelvane-test";
  // Default headers are added, not merged: Accept appears twice in the result. Names are brought
  // to the usual capitalisation, except "bad key", whose blank makes it no valid header name. They
  // follow the order of the keys as configured; sorted after capitalisation, X-Trace would come
  // before "bad key".
  cfg_.DefaultHeader = {{"x-trace", "t1"}, {"accept", "text/csv"}, {"bad key", "v"}};
  headers_ = {
      {"Accept", "application/json"}, {"x-lower", "kept"}, {"Content-Type", "application/json"}};
  auto request = Prepare(JsonBody{[] { return Result<std::string>("{}"); }});
  ASSERT_TRUE(request);
  // A vector of pairs, so that the comparison covers order, spelling and repeated names.
  // Upper-case letters sort before lower-case ones, which puts x-lower last among the operation's
  // headers.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {"x-lower", "kept"},
      {"User-Agent", "kelvane-test"},
      {"Accept", "text/csv"},
      {"bad key", "v"},
      {"X-Trace", "t1"},
  };
  EXPECT_EQ(request->headers, want);
}

TEST_F(PrepareRequestTest, TheRequestCarriesTheContext) {
  Context ctx;
  HeaderMap headers;
  auto request =
      PrepareRequest(cfg_, &ctx, "http://a/x", "GET", std::monostate{}, headers, {}, {}, {});
  ASSERT_TRUE(request);
  // Cancelled only after the request was built, to show that the request shares the state of the
  // context instead of a snapshot of it.
  ctx.Cancel();
  EXPECT_TRUE(request->ctx.Canceled());
  // With a null context the request gets one of its own that is not cancelled and has no deadline,
  // although ctx has been cancelled by now.
  auto background =
      PrepareRequest(cfg_, nullptr, "http://a/x", "GET", std::monostate{}, headers, {}, {}, {});
  ASSERT_TRUE(background);
  EXPECT_FALSE(background->ctx.Canceled());
  EXPECT_FALSE(background->ctx.Deadline());
}

// What a prepared request looks like on the wire, sent through the network transport.
TEST(PreparedRequestOnTheWireTest, RequestLineHeadersAndJsonBody) {
  http::testing::RawRequestCapture capture;
  Configuration cfg;
  cfg.UserAgent = "kelvane-test";
  cfg.DefaultHeader = {{"x-trace", "t1"}};
  HeaderMap headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  const JsonBody body{[] { return Result<std::string>(R"({"name":"a\u0026b"})"); }};
  // The escapes must reach the server untouched: %2F must not turn into a slash, nor %2E%2E remove
  // the segment before it.
  const std::string url = capture.URL("/dunmor/v1/topologies/" + PathEscape("a/b c") + "/" +
                                      PathEscape("..") + "/resources");
  auto request =
      PrepareRequest(cfg, nullptr, url, "POST", body, headers,
                     {{"orgId", {"o 1"}}, {"fields", {"id,name"}}, {"f[k]", {"v"}}}, {}, {});
  ASSERT_TRUE(request) << request.error().What();
  auto response = http::CurlTransport().RoundTrip(*request);
  ASSERT_TRUE(response) << response.error().What();
  const std::string port = url.substr(17, url.find('/', 17) - 17);
  // Contains the newline added to JSON bodies, which Content-Length has to count: 19 characters of
  // JSON and the newline make 20.
  const std::string want_body = "{\"name\":\"a\\u0026b\"}\n";
  // libcurl adds the encodings it was built with; the line is not ours to fix.
  std::string head = capture.Head();
  RE2::GlobalReplace(&head, "Accept-Encoding: [^\r]*\r\n", "");
  // Compares the whole head, so an extra, missing or reordered header fails the test. In the
  // query, f[k] precedes fields because "[" sorts before "i".
  EXPECT_EQ(
      head,
      "POST /dunmor/v1/topologies/a%2Fb%20c/%2E%2E/resources?f[k]=v&fields=id%2Cname&orgId=o+1 "
      "HTTP/1.1\r\n"
      "Host: 127.0.0.1:" +
          port +
          "\r\n"
          "Accept: application/json\r\n"
          "Content-Type: application/json\r\n"
          "User-Agent: kelvane-test\r\n"
          "X-Trace: t1\r\n"
          "Content-Length: " +
          std::to_string(want_body.size()) + "\r\n");
  EXPECT_EQ(capture.Body(), want_body);
}

}  // namespace
}  // namespace kelvane::client::runtime
