#pragma once

// The operation engine. Every operation of both clients is a constant OperationDesc that the
// generator writes: its fixed facts and a table of its request builder's fields. One function,
// RunOperation, sends a call from the table and a builder and decodes the answer, in the steps
// that every operation shares, in this order:
//   1. base URL: Configuration::ServerURLWithContext with the operation key (failure: an API
//      error with the selection failure's text, no response);
//   2. the path template with every "{name}" replaced by its escaped parameter text;
//   3. required checks in declared order, path parameters first: a missing one fails with
//      "<field> is required and must be specified" (a plain error, no response); an empty path
//      parameter fails the same way, since a request to the collection path could act on every
//      item;
//   4. Content-Type and Accept from the offered media types;
//   5. file parts, in declared order: each attached file is read whole and closed; a read
//      failure fails the call and nothing is sent;
//   6. query and form values in declared order (a list by its collection format, an unset
//      parameter with a default by its default), and the JSON body (an unset one is null);
//   7. PrepareRequest, then the configuration's HTTP client sends it (failures unchanged);
//   8. a status of 300 or more: an API error with the body and the status line ("404 Not
//      Found"); an operation that declares an error record for that status decodes it as the
//      error's model (Brelto formats its Title and Detail into the text);
//   9. a status below 300: the answer decoded by the result's kind: nothing for an empty body;
//      the raw text for a text result; a new temporary file ("HttpClientFile…", mode 0600,
//      positioned at its start, never removed here) for a file result; otherwise JSON under a
//      JSON content type (JSON null leaves the result absent), "XML response bodies are not
//      supported" under an XML one and "undefined response type" under any other. A failure is
//      an API error with the body, the response kept.
//
// A generated operation's Execute is one call of Execute<T> below.

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "client/runtime/api_response.hpp"
#include "client/runtime/types.hpp"
#include "http/http_transport.hpp"

namespace kelvane::client::runtime {

// How parameterAddToHeaderOrQuery adds values.
enum class CollectionFormat { kNone, kCsv, kMulti };

enum class ParamKind : uint8_t { kPath, kQuery, kForm, kBody, kFile, kFiles };
// The value sent for an unset query or form parameter: none, or the text of a value of a kind.
enum class DefaultKind : uint8_t { kNone, kBool, kInteger, kFloat32, kFloat64, kText };

// One field of a request builder.
struct ParamDesc {
  ParamKind kind;
  std::string_view name;   // on the wire: the parameter, form field or file part
  std::string_view field;  // the builder field, named by the required check
  uint32_t offset;         // of the field in the builder
  const TypeDesc* type;    // of the field (none for files)
  bool required;
  CollectionFormat collection;  // of a list
  DefaultKind default_kind;
  std::string_view default_text;
};

enum class ResultKind : uint8_t { kNone, kText, kFile, kJson };

struct OperationDesc {
  std::string_view key;                             // "V1ResourceAPIService.CreateResource"
  std::string_view method;                          // "POST"
  std::string_view path;                            // "/v1/topologies/{topologyId}/resources"
  std::span<const std::string_view> content_types;  // offered request media types
  std::span<const std::string_view> accept_types;   // offered response media types
  std::span<const ParamDesc> params;                // in declared order
  ResultKind result;
  const TypeDesc* result_type;            // a JSON result: std::optional<T>
  int error_status;                       // 0: no error record
  const TypeDesc* error_type;             // the error record
  std::any (*error_model)(void* record);  // the error record moved into the error's model
};

// Runs the operation on the builder at `request`; a successful answer is decoded into the
// operation's result at `result` (std::optional<T>, or std::optional<std::string> and
// std::optional<File> for text and file results; nullptr without a result).
void RunOperation(const ClientCore& core, const Context& ctx, const OperationDesc& op,
                  const void* request, std::optional<http::HttpResponse>& http,
                  std::optional<Error>& error, void* result);

template <typename T>
ApiResponse<T> Execute(const ClientCore& core, const Context& ctx, const OperationDesc& op,
                       const void* request) {
  ApiResponse<T> answer;
  if constexpr (std::is_void_v<T>) {
    RunOperation(core, ctx, op, request, answer.http, answer.error, nullptr);
  } else {
    RunOperation(core, ctx, op, request, answer.http, answer.error, &answer.result);
  }
  return answer;
}

// A copy of the context, for a request builder (made here once rather than in every builder).
Context ContextCopy(const Context& ctx);

// The error model of the record R.
template <typename R>
std::any MoveIntoAny(void* record) {
  return std::any(std::move(*static_cast<R*>(record)));
}

}  // namespace kelvane::client::runtime
