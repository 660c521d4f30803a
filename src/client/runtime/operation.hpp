#pragma once

// The operation engine: every generated operation of both clients describes its call (an
// OperationSpec and a Call filled from its request builder) and runs it through Run, which
// performs the steps every operation shares, in this order:
//   1. base URL: Configuration::ServerURLWithContext with the operation key (failure: an API
//      error with the selection failure's text, no response);
//   2. the path template with every "{name}" replaced by its escaped parameter text;
//   3. required checks in the order they were declared: a missing one fails with
//      "<field> is required and must be specified" (a plain error, no response); an empty
//      required path parameter fails the same way, since a request to the collection path could
//      act on every item;
//   4. Content-Type and Accept from the offered media types;
//   5. file parts: each attached file is read whole and closed; a read failure fails the call
//      and nothing is sent;
//   6. PrepareRequest, then the configuration's HTTP client sends it (failures unchanged);
//   7. a status of 300 or more: an API error with the body and the status line ("404 Not
//      Found"); an operation that declares an error record for that status decodes it as the
//      error's model (Brelto's formatErrorMessage for its text).
// Decoding the result (Execute<T>, operation_result.hpp) follows for a status below 300.

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "client/runtime/client_core.hpp"
#include "client/runtime/configuration.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/operation_desc.hpp"
#include "client/runtime/params.hpp"
#include "client/runtime/request.hpp"
#include "http/http_transport.hpp"

namespace kelvane::client::runtime {

// The fixed facts of one operation.
struct OperationSpec {
  std::string_view key;                         // "V1ResourceAPIService.CreateResource"
  std::string_view method;                      // "POST"
  std::string_view path;                        // "/v1/topologies/{topologyId}/resources"
  std::vector<std::string_view> content_types;  // offered request media types
  std::vector<std::string_view> accept_types;   // offered response media types
};

// Decodes the body of a status-specific error answer into its record: the record (as the
// error's model) and the fields Title and Detail when the record has them.
struct ErrorModelAnswer {
  std::any model;
  std::optional<std::string> title;
  std::optional<std::string> detail;
};
using ErrorModelDecoder =
    std::function<Result<ErrorModelAnswer>(std::string_view bytes, std::string_view content_type)>;

// One call of an operation, filled by the generated code from a request builder.
class Call {
 public:
  explicit Call(const OperationSpec& spec) : spec_(&spec) {}

  // A path parameter; `field` is the builder field named in the required error, which an
  // empty text fails (path parameters come first, so their checks run first).
  void Path(std::string_view name, std::string_view field, std::string text);
  // A required parameter (body, query, form field or file) and whether it is set.
  void Require(std::string_view field, bool present);
  // A query value (a set parameter or a default); lists with their collection format.
  void Query(std::string_view name, const ParamValue& value,
             CollectionFormat format = CollectionFormat::kNone);
  // A form field of a multipart or URL-encoded body.
  void Form(std::string_view name, const ParamValue& value,
            CollectionFormat format = CollectionFormat::kNone);
  // A file part; a null file adds nothing.
  void Attach(std::string_view part, const File& file);
  void SetBody(Body body) { body_ = std::move(body); }
  void OnErrorStatus(int status, ErrorModelDecoder decoder) {
    error_status_ = status;
    error_decoder_ = std::move(decoder);
  }

  const OperationSpec& Spec() const { return *spec_; }

 private:
  friend struct CallAccess;
  const OperationSpec* spec_;
  std::vector<std::pair<std::string, std::string>> path_;  // name, text
  std::vector<std::pair<std::string, bool>> required_;     // field, present
  ValueLists query_;
  ValueLists form_;
  std::vector<std::pair<std::string, File>> files_;
  Body body_;
  int error_status_ = 0;
  ErrorModelDecoder error_decoder_;
};

// What Run gives back: the response whenever the server answered, and the error of the first
// failing step. A status below 300 comes back with no error and is decoded by the caller.
struct RawAnswer {
  std::optional<http::HttpResponse> http;
  std::optional<Error> error;
};

RawAnswer Run(const ClientCore& core, const Context& ctx, const Call& call);

// Decodes an answer's bytes into the result at `out` by the result's kind: nothing for an empty
// body; the raw text for a text result (std::optional<std::string>); a new temporary file
// ("HttpClientFile…", mode 0600, positioned at its start, never removed here) for a file result
// (std::optional<File>); otherwise, into the optional value described by `type`, JSON under a
// JSON content type (JSON null leaves the result absent, as does a failure), a clear error under
// an XML one, and "undefined response type" for any other.
Result<void> DecodeAnswer(std::string_view bytes, std::string_view content_type, ResultKind kind,
                          void* out, const TypeDesc* type);

}  // namespace kelvane::client::runtime
