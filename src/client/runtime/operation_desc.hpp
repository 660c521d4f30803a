#pragma once

// Generated operations as data: each operation of both clients is a constant OperationDesc (its
// fixed facts and a table of the request builder's fields), and one runtime function,
// RunOperation, builds the call from the table and the builder, runs it (operation.hpp) and
// decodes the answer. A generated operation's Execute is one call of Execute<T> below.
//
// The call is filled in the order every operation shares: path parameters (each one's text, and
// its required check), the required checks of the other required parameters in declared order,
// then query and form values in declared order (a list by its collection format, an unset
// parameter with a default by its default), then files, file lists and the JSON body in declared
// order, then the error record of a status.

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
// operation's result at `result` (std::optional<T>; nullptr without a result).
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
