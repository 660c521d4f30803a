/*
 * Turns an operation's URL, method, body, headers, query and form values into one request without
 * sending anything. PrepareRequest drives the work: it obtains at most one payload, from SetBody,
 * MultipartBody or the URL-encoded form, then takes the URL apart, applies the configuration and
 * joins the pieces again. The Content-Type entry of the caller's header map is the state the steps
 * share: it selects the form encoding, is filled in when missing and is rewritten for multipart,
 * so the payload steps depend on their order. Errors return at once, which can leave that map
 * already changed.
 */
#include "client/runtime/request.hpp"

#include <re2/re2.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/core.h>

#include "base/paths.hpp"
#include "base/strings.hpp"

namespace kelvane::client::runtime {

namespace {

constexpr std::string_view kContentType = "Content-Type";
// This and the URL-encoded type are compared as case-sensitive prefixes, so parameters after them,
// such as a boundary, do not matter.
constexpr std::string_view kMultipartForm = "multipart/form-data";
constexpr std::string_view kUrlEncodedForm = "application/x-www-form-urlencoded";
constexpr std::string_view kJsonUtf8 = "application/json; charset=utf-8";
constexpr std::string_view kTextUtf8 = "text/plain; charset=utf-8";

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The byte is unsigned so that both halves index the digit table within 0 to 15: 0x2F gives "2"
// from the high half and "F" from the low one, hence "%2F".
void AppendPercentEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0xf];
}

// Independent of the locale; bytes of 0x80 and above are never letters here, so UTF-8 sequences
// fail the test byte by byte.
bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// --- Bodies ----------------------------------------------------------------------------------

// The content type of the header map, "" when it has none.
std::string HeaderContentType(const HeaderMap& headers) {
  const auto found = headers.find(std::string(kContentType));
  return found == headers.end() ? "" : found->second;
}

// Thirty random bytes at two hex digits each make 60 characters, within the 70 that MIME allows
// for a boundary.
Result<std::string> RandomBoundary() {
  unsigned char random[30];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled; other errors end it.
  while (filled < sizeof random) {
    const ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot make a multipart boundary: {}", base::ErrnoReason(errno));
    }
    filled += static_cast<size_t>(n);
  }
  std::string boundary;
  // The zero padding keeps the length fixed: byte 7 becomes "07", not "7".
  for (const unsigned char c : random) boundary += fmt::format("{:02x}", c);
  return boundary;
}

// A name inside a quoted Content-Disposition parameter: quotes and backslashes escaped, and line
// breaks percent-encoded so that no name can end the part's header block.
std::string DispositionName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // For example, a"b is written as a\"b, while a line feed becomes %0A.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n') {
      AppendPercentEscape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// A multipart/form-data body (RFC 7578) built in memory.
class MultipartWriter {
 public:
  // Values are not searched for the boundary, so it has to be one that will not plausibly occur in
  // them, which is what RandomBoundary provides.
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

  // The value goes in byte for byte; only the name is escaped, because only the name sits inside a
  // header.
  void Field(std::string_view name, std::string_view value) {
    StartPart(
        fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n", DispositionName(name)));
    body_ += value;
  }

  void File(std::string_view field, std::string_view file_name, std::string_view bytes) {
    StartPart(
        fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
                    "Content-Type: application/octet-stream\r\n",
                    DispositionName(field), DispositionName(file_name)));
    body_ += bytes;
  }

  // Callable only on an expiring writer, since it moves the body out and leaves nothing to append
  // to.
  std::string Finish() && {
    // The line break before a delimiter belongs to the delimiter, not to the preceding value. With
    // no parts there is nothing to separate, so the body is just "--", the boundary and "--".
    body_ += parts_ == 0 ? "--" : "\r\n--";
    body_ += boundary_;
    body_ += "--\r\n";
    return std::move(body_);
  }

  std::string ContentType() const {
    return fmt::format("{}; boundary={}", kMultipartForm, boundary_);
  }

 private:
  // Every header line passed in must carry its own CRLF; the one added at the end forms the empty
  // line that separates headers from content.
  void StartPart(std::string_view headers) {
    // The count is compared before it is raised, so only the first part starts without a leading
    // CRLF.
    body_ += parts_++ == 0 ? "--" : "\r\n--";
    body_ += boundary_;
    body_ += "\r\n";
    body_ += headers;
    body_ += "\r\n";
  }

  std::string boundary_;
  std::string body_;
  int parts_ = 0;
};

Result<std::string> MultipartBody(HeaderMap& headers, const ValueLists& form,
                                  const std::vector<FormFile>& files) {
  KELVANE_TRY(std::string boundary, RandomBoundary());
  MultipartWriter writer(std::move(boundary));
  // A key beginning with "@" is an ordinary field here: request data never names local files
  // for the runtime to read.
  for (const auto& [name, values] : form) {
    for (const std::string& value : values) writer.Field(name, value);
  }
  for (const FormFile& file : files) {
    // A file lacking either content or a name is dropped silently. If that drops them all and
    // there are no fields, the body is only the closing delimiter.
    if (file.fileBytes.empty() || file.fileName.empty()) continue;
    writer.File(file.formFileName, base::paths::Base(file.fileName), file.fileBytes);
  }
  // Replaces whatever type was there, because the receiver needs this boundary to split the body.
  headers[std::string(kContentType)] = writer.ContentType();
  return std::move(writer).Finish();
}

// --- URLs ------------------------------------------------------------------------------------

struct UrlParts {
  std::string scheme;
  std::string userinfo;  // with its "@", or ""
  std::string host;      // host and port
  std::string path;      // as given, escapes kept
  std::string query;     // without "?"

  // The "?" is written only for a non-empty query, so a bare trailing "?" disappears. ParseUrl
  // leaves the path either empty or starting with "/", which is why no separator is added after
  // the host.
  std::string Text() const {
    std::string url = scheme + "://" + userinfo + host + path;
    if (!query.empty()) url += "?" + query;
    return url;
  }
};

// The first character must be a letter; digits, "+", "-" and "." count only after it.
bool IsSchemeChar(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool IsHostChar(unsigned char c) {
  // Covers the port as well as the name: ":" precedes a port, and the brackets enclose an IPv6
  // address.
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:[]%";
  return IsAsciiLetterOrDigit(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An absolute http(s)-style URL taken apart; the fragment is dropped (it never goes on the wire).
Result<UrlParts> ParseUrl(std::string_view text) {
  const auto fail = [&](std::string_view reason) {
    return Fail("parse {}: {}", base::Quote(text), reason);
  };
  // Runs over the whole text, so a control character in the fragment also fails even though the
  // fragment is dropped next.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::string_view rest = text.substr(0, text.find('#'));
  size_t colon = 0;
  while (colon < rest.size() && IsSchemeChar(static_cast<unsigned char>(rest[colon]), colon == 0)) {
    ++colon;
  }
  if (colon == 0 || colon >= rest.size() || rest[colon] != ':') {
    return fail("missing protocol scheme");
  }
  UrlParts url;
  url.scheme = base::AsciiLower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  if (!rest.starts_with("//")) return fail("missing host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  rest.remove_prefix(authority.size());
  // The last "@" is the divider, so "a@b@h" splits into userinfo "a@b@" and host "h".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return fail("missing host");
  for (const char c : authority) {
    if (!IsHostChar(static_cast<unsigned char>(c))) {
      return fail(fmt::format("invalid character {} in host name", base::Quote(std::string(1, c))));
    }
  }
  url.host = std::string(authority);
  const size_t question = rest.find('?');
  url.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) url.query = std::string(rest.substr(question + 1));
  // Only the path's escapes are checked, not the query's. In "/a%2" the "%" at index 2 has one
  // digit after it; 2 + 2 reaches the size 4, so it fails and quotes "%2".
  for (size_t i = 0; i < url.path.size(); ++i) {
    if (url.path[i] != '%') continue;
    if (i + 2 >= url.path.size() || !IsHexDigit(url.path[i + 1]) || !IsHexDigit(url.path[i + 2])) {
      return fail(fmt::format("invalid URL escape {}", base::Quote(url.path.substr(i, 3))));
    }
  }
  return url;
}

// The query: the URL's own values first, then the operation's, keys sorted; square brackets in
// keys travel unescaped ("filter[name]=x"), those in values stay escaped.
std::string EncodeRequestQuery(std::string_view own, const ValueLists& query) {
  std::vector<std::pair<std::string, std::string>> params = http::ParseQuery(own);
  for (const auto& [key, values] : query) {
    for (const std::string& value : values) params.emplace_back(key, value);
  }
  std::string encoded;
  // Splitting the encoded text again relies on EncodeQuery having escaped any "&" and "=" inside
  // keys and values.
  for (const std::string& item : base::Split(http::EncodeQuery(std::move(params)), "&")) {
    if (item.empty()) continue;
    if (!encoded.empty()) encoded += '&';
    // Only the text before the first "=" is unescaped: "a%5Bx%5D=%5B1%5D" becomes "a[x]=%5B1%5D".
    // Without "=" the whole item is the key.
    const size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    key = base::ReplaceAll(base::ReplaceAll(key, "%5B", "["), "%5D", "]");
    encoded += key;
    if (eq != std::string::npos) encoded += item.substr(eq);
  }
  return encoded;
}

// --- Headers ---------------------------------------------------------------------------------

bool IsTokenChar(unsigned char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return IsAsciiLetterOrDigit(c) || kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

// "x-trace" as "X-Trace": the first letter and every letter after "-" in capitals, the rest in
// lower case. A key that is no valid header name is left as it is.
std::string CanonicalHeaderKey(std::string_view key) {
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  // A digit also ends the capital position, so "x-1AB" becomes "X-1ab".
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool IsValidMethod(std::string_view method) {
  // The emptiness test is needed because all_of is true for an empty range. Letter case is left
  // alone.
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

const RE2& JsonPattern() {
  // Compiled once, on first use. The optional group admits suffix types such as
  // "application/problem+json", and excluding ";" keeps it from reaching into the parameters.
  static const RE2 pattern("(?i:(?:application|text)/(?:[^;]+\\+)?json)");
  return pattern;
}

const RE2& XmlPattern() {
  static const RE2 pattern("(?i:(?:application|text)/(?:[^;]+\\+)?xml)");
  return pattern;
}

}  // namespace

std::string DetectContentType(const Body& body) {
  // The last branch takes text and also the empty variant, though PrepareRequest never asks for
  // the type of an empty one.
  return std::visit(
      []<typename T>(const T& b) -> std::string {
        if constexpr (std::is_same_v<T, JsonBody>) {
          return std::string(kJsonUtf8);
        } else if constexpr (std::is_same_v<T, BytesBody>) {
          return SniffContentType(b.bytes);
        } else if constexpr (std::is_same_v<T, StreamBody>) {
          // Sniffing would consume the stream before it is sent.
          return "application/octet-stream";
        } else {
          return std::string(kTextUtf8);
        }
      },
      body);
}

// Cases that produce no bytes fall through to one shared failure at the end: an empty text, an
// empty stream, or a JSON value under a type that is neither JSON nor XML. An empty body is
// therefore an error, not a request without content.
Result<std::string> SetBody(const Body& body, std::string_view content_type) {
  std::string bytes;
  if (const auto* stream = std::get_if<StreamBody>(&body)) {
    if (!stream->file) return Fail("invalid body type {}\n", content_type);
    KELVANE_TRY(bytes, stream->file->ReadRest());
  } else if (const auto* raw = std::get_if<BytesBody>(&body)) {
    bytes = raw->bytes;
  } else if (const auto* text = std::get_if<TextBody>(&body)) {
    bytes = text->text;
  } else if (const auto* json = std::get_if<JsonBody>(&body)) {
    if (IsJsonContentType(content_type)) {
      if (!json->marshal) return Fail("invalid body type {}\n", content_type);
      KELVANE_TRY(bytes, json->marshal());
      // The text "null" thus goes out as five bytes.
      bytes += '\n';
    } else if (IsXmlContentType(content_type)) {
      return Fail("XML request bodies are not supported");
    }
  }
  if (bytes.empty()) return Fail("invalid body type {}\n", content_type);
  return bytes;
}

bool IsJsonContentType(std::string_view content_type) {
  return RE2::PartialMatch(content_type, JsonPattern());
}

bool IsXmlContentType(std::string_view content_type) {
  return RE2::PartialMatch(content_type, XmlPattern());
}

Result<http::HttpRequest> PrepareRequest(const Configuration& cfg, const Context* ctx,
                                         std::string_view url, std::string_view method,
                                         const Body& body, HeaderMap& headers,
                                         const ValueLists& query, const ValueLists& form,
                                         const std::vector<FormFile>& files) {
  // Stays unset when there is no body and no form applies; the later steps also use it to detect
  // two competing sources.
  std::optional<std::string> payload;
  if (!std::holds_alternative<std::monostate>(body)) {
    std::string content_type = HeaderContentType(headers);
    if (content_type.empty()) {
      content_type = DetectContentType(body);
      // Stored before encoding so that the type SetBody works from is also the one sent.
      headers[std::string(kContentType)] = content_type;
    }
    KELVANE_TRY(payload, SetBody(body, content_type));
  }

  // Any file entry forces multipart whatever the header says; form values alone need the header to
  // ask for it.
  if ((HeaderContentType(headers).starts_with(kMultipartForm) && !form.empty()) || !files.empty()) {
    if (payload) return Fail("Cannot specify postBody and multipart form at the same time.");
    KELVANE_TRY(payload, MultipartBody(headers, form, files));
  }

  // The header is read again on purpose: after the multipart step it names multipart, so form
  // values sent along with files are not encoded a second time here.
  if (HeaderContentType(headers).starts_with(kUrlEncodedForm) && !form.empty()) {
    if (payload) {
      return Fail("Cannot specify postBody and x-www-form-urlencoded form at the same time.");
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [key, values] : form) {
      for (const std::string& value : values) fields.emplace_back(key, value);
    }
    payload = http::EncodeQuery(std::move(fields));
  }

  KELVANE_TRY(UrlParts parts, ParseUrl(url));
  // Applied after parsing, so the given URL needs a valid scheme and host even when both are
  // replaced. Userinfo and path stay those of the URL.
  if (!cfg.Host.empty()) parts.host = cfg.Host;
  if (!cfg.Scheme.empty()) parts.scheme = cfg.Scheme;
  parts.query = EncodeRequestQuery(parts.query, query);

  if (!IsValidMethod(method)) return Fail("net/http: invalid method {}", base::Quote(method));
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = parts.Text();
  if (payload) request.body = std::move(*payload);

  // Headers are appended, never merged: a default header that repeats a name from the map becomes
  // a further entry after it.
  for (const auto& [key, value] : headers) request.headers.emplace_back(key, value);
  // An empty user agent is left out rather than sent as an empty header.
  if (!cfg.UserAgent.empty()) request.headers.emplace_back("User-Agent", cfg.UserAgent);
  request.ctx = ctx != nullptr ? *ctx : Context();
  for (const auto& [key, value] : cfg.DefaultHeader) {
    request.headers.emplace_back(CanonicalHeaderKey(key), value);
  }
  return request;
}

// Expects raw text, since "%" is escaped as well: "a/b" gives "a%2Fb", but "a%2Fb" gives
// "a%252Fb". Dots are escaped only when they make up the whole segment, so "a.b" is unchanged.
std::string PathEscape(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  static constexpr std::string_view kKept = "-_.~$&+:=@";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    const auto u = static_cast<unsigned char>(c);
    if (IsAsciiLetterOrDigit(u) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      AppendPercentEscape(out, u);
    }
  }
  return out;
}

}  // namespace kelvane::client::runtime
