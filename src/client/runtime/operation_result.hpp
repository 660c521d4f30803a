#pragma once

// What an operation gives its caller, and the typed end of every operation: Execute runs the
// call (operation.hpp) and decodes a successful answer into the operation's result.
//
//   auto answer = api.CreateResource(ctx, topology_id).TopologyResource(resource).Execute();
//   if (answer.error) { ... answer.http (present whenever the server answered) ... }
//   const TopologyResourceWithMisconfigurations& created = *answer.result;

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "client/runtime/api_error.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/operation.hpp"
#include "client/runtime/request.hpp"
#include "lib/http_transport.hpp"

namespace kelvane::client::runtime {

template <typename T>
struct ApiResponse {
  std::optional<T> result;                // absent until decoded (and for an empty answer)
  std::optional<lib::HttpResponse> http;  // present whenever the server answered
  std::optional<Error> error;             // absent on success
  bool Ok() const { return !error.has_value(); }
};

template <>
struct ApiResponse<void> {
  std::optional<lib::HttpResponse> http;
  std::optional<Error> error;
  bool Ok() const { return !error.has_value(); }
};

// Decodes an answer's bytes into `out` by the result's kind: nothing for an empty body; the raw
// text for a text result; a new temporary file ("HttpClientFile…", mode 0600, positioned at its
// start, never removed here) for a file result; otherwise JSON under a JSON content type (JSON null
// leaves the result absent), a clear error under an XML one, and "undefined response type" for any
// other.
template <typename T>
Result<void> DecodeResult(std::string_view bytes, std::string_view content_type,
                          std::optional<T>& out) {
  if (bytes.empty()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    out = std::string(bytes);
    return {};
  } else if constexpr (std::is_same_v<T, File>) {
    // The file is the caller's from its creation on: when it cannot be filled, the caller gets
    // it together with the error, so that no partly written file is left behind unknown.
    KELVANE_TRY(out, OsFile::CreateTemp("HttpClientFile"));
    KELVANE_CHECK((*out)->WriteAll(bytes));
    KELVANE_CHECK((*out)->Rewind());
    return {};
  } else {
    if (IsXmlContentType(content_type)) return Fail("XML response bodies are not supported");
    if (!IsJsonContentType(content_type)) return Fail("undefined response type");
    KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(bytes));
    if (doc.Root().IsNull()) return {};
    T value{};
    KELVANE_CHECK(DecodeFreshRoot(doc.Root(), &value, kTypeOf<T>));
    out = std::move(value);
    return {};
  }
}

template <typename T>
ApiResponse<T> Execute(const ClientCore& core, const Context& ctx, const Call& call) {
  RawAnswer raw = Run(core, ctx, call);
  ApiResponse<T> answer;
  answer.http = std::move(raw.http);
  answer.error = std::move(raw.error);
  if constexpr (!std::is_void_v<T>) {
    if (!answer.error && answer.http) {
      auto decoded =
          DecodeResult<T>(answer.http->body, answer.http->Header("Content-Type"), answer.result);
      if (!decoded) {
        answer.error = MakeAPIError(answer.http->body, decoded.error().What());
      }
    }
  }
  return answer;
}

// The JSON body of an operation: the value's JSON text, or null when it is unset.
template <typename T>
JsonBody JsonBodyOf(const std::optional<T>& body) {
  return JsonBody{[&body]() -> Result<std::string> {
    if (!body) return std::string("null");
    return MarshalValue(*body);
  }};
}

namespace detail {
template <typename F>
std::optional<std::string> TextOf(const F& field) {
  if constexpr (std::is_convertible_v<const F&, std::string_view>) {
    return std::string(std::string_view(field));
  } else if constexpr (requires {
                         field.has_value();
                         *field;
                       }) {
    if (!field) return std::nullopt;
    return TextOf(*field);
  } else {
    return std::nullopt;
  }
}
}  // namespace detail

// Decodes the error record R of a status-specific error answer; its Title and Detail fields,
// when it has them, make the error text of a client that formats error messages.
template <typename R>
ErrorModelDecoder ErrorModelDecoderFor() {
  return [](std::string_view bytes, std::string_view content_type) -> Result<ErrorModelAnswer> {
    std::optional<R> record;
    KELVANE_CHECK(DecodeResult<R>(bytes, content_type, record));
    if (!record) record.emplace();
    ErrorModelAnswer answer;
    if constexpr (requires { record->Title; }) answer.title = detail::TextOf(record->Title);
    if constexpr (requires { record->Detail; }) answer.detail = detail::TextOf(record->Detail);
    answer.model = std::move(*record);
    return answer;
  };
}

}  // namespace kelvane::client::runtime
