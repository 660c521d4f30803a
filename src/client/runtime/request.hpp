#pragma once

// Request preparation: turns what an operation gathered (URL text with its path filled in,
// method, body, headers, query values, form values and file parts) into one http::HttpRequest.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/params.hpp"
#include "http/http_request.hpp"

namespace kelvane::client::runtime {

// One file part of a multipart body.
struct FormFile {
  std::string fileBytes;
  std::string fileName;      // the path it was read from; only its last element is sent
  std::string formFileName;  // the part's field name, e.g. "hcl"
};

// A request body by kind; the kind decides the content type when the operation names none.
struct JsonBody {
  // Writes the value's JSON text (a record through its MarshalJSON, a list or map of them, or
  // "null" for an unset body), without the final newline.
  std::function<Result<std::string>()> marshal;
};
struct TextBody {
  std::string text;
};
struct BytesBody {
  std::string bytes;
};
struct StreamBody {
  File file;  // read from its current position to its end
};
using Body = std::variant<std::monostate, JsonBody, TextBody, BytesBody, StreamBody>;

// The content type for a body when the operation named none: "application/json;
// charset=utf-8" for JSON values, "text/plain; charset=utf-8" for text, the sniffed type of
// bytes (WHATWG MIME sniffing of the first 512 bytes, "application/octet-stream" when nothing
// more specific is found), "application/octet-stream" for a stream (sniffing would consume it).
std::string DetectContentType(const Body& body);
// The sniffed content type of raw bytes.
std::string SniffContentType(std::string_view bytes);

// The encoded body bytes: a stream read whole, bytes, text, or under a JSON content type the
// JSON text followed by "\n". Fails with "invalid body type %s\n" when nothing results, and for
// an XML content type (no record has an XML form).
Result<std::string> SetBody(const Body& body, std::string_view content_type);

// Content-type tests: JSON "(?i:(?:application|text)/(?:[^;]+\+)?json)" and the same for xml,
// sought anywhere in the text.
bool IsJsonContentType(std::string_view content_type);
bool IsXmlContentType(std::string_view content_type);

// Builds the request; `headers` may be changed (its Content-Type). Nothing is sent.
// Steps, in order: body; multipart form (random 60-hex-digit boundary; fields then file parts;
// empty file parts skipped; a form key beginning with "@" is a plain field, never a local file
// to read; "Cannot specify postBody and multipart form at the same time.");
// URL-encoded form ("Cannot specify postBody and x-www-form-urlencoded form at the same
// time."); URL parsed, Host and Scheme of the configuration applied; query values appended and
// encoded with sorted keys, "[" and "]" restored in keys; headers exactly as in the map, then
// User-Agent, then the default headers under their canonical keys; the context attached (a
// background context when `ctx` is null).
Result<http::HttpRequest> PrepareRequest(const Configuration& cfg, const Context* ctx,
                                         std::string_view url, std::string_view method,
                                         const Body& body, HeaderMap& headers,
                                         const ValueLists& query, const ValueLists& form,
                                         const std::vector<FormFile>& files);

// One path segment escaped: ASCII letters, digits and "-_.~$&+:=@" stay, every other byte
// becomes %XX (upper-case hex); the segments "." and ".." are escaped whole (%2E, %2E%2E) so
// that no path parameter can leave its segment.
std::string PathEscape(std::string_view segment);

}  // namespace kelvane::client::runtime
