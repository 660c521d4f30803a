#include "client/runtime/operation.hpp"

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/client_core.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/params.hpp"
#include "client/runtime/record.hpp"
#include "client/runtime/request.hpp"

namespace kelvane::client::runtime {

namespace {

const void* FieldOf(const void* request, const ParamDesc& p) {
  return static_cast<const char*>(request) + p.offset;
}

// The text of a path parameter.
std::string PathText(const void* request, const ParamDesc& p) {
  return ParameterValueToString(ParamValueOf(FieldOf(request, p), *p.type), p.name);
}

// Whether a required parameter is set: a file, a non-empty list of files, any other value.
bool IsSet(const void* request, const ParamDesc& p) {
  const void* field = FieldOf(request, p);
  switch (p.kind) {
    case ParamKind::kFile:
      return *static_cast<const File*>(field) != nullptr;
    case ParamKind::kFiles:
      return !static_cast<const std::vector<File>*>(field)->empty();
    default:
      return p.type->optional->has(field);
  }
}

// The base URL followed by the path template, every "{name}" replaced by its escaped text, once
// every required parameter is there.
Result<std::string> FillPath(std::string url, const OperationDesc& op, const void* request) {
  url += op.path;
  std::string_view missing;
  for (const ParamDesc& p : op.params) {
    if (p.kind != ParamKind::kPath) continue;
    const std::string text = PathText(request, p);
    // An empty path parameter would address the collection instead of one of its items.
    if (text.empty() && missing.empty()) missing = p.field;
    url = base::ReplaceAll(url, "{" + std::string(p.name) + "}", PathEscape(text));
  }
  for (const ParamDesc& p : op.params) {
    if (!missing.empty()) break;
    if (p.kind != ParamKind::kPath && p.required && !IsSet(request, p)) missing = p.field;
  }
  if (!missing.empty()) return Fail("{} is required and must be specified", missing);
  return url;
}

// Reads every attached file whole and closes it. Every file is closed, also when one of them
// cannot be read; the first read failure fails the call.
Result<std::vector<FormFile>> TakeFiles(const OperationDesc& op, const void* request) {
  std::vector<FormFile> files;
  std::optional<Error> failure;
  const auto take = [&](std::string_view part, const File& file) {
    if (!file) return;
    auto bytes = file->ReadRest();
    (void)file->Close();  // the bytes are in memory; a failing close changes nothing sent
    if (!bytes) {
      if (!failure)
        failure = Wrap(std::move(bytes).error(), "cannot read the file of part {}", part);
      return;
    }
    files.push_back(FormFile{std::move(*bytes), file->Name(), std::string(part)});
  };
  for (const ParamDesc& p : op.params) {
    const void* field = FieldOf(request, p);
    if (p.kind == ParamKind::kFile) {
      take(p.name, *static_cast<const File*>(field));
    } else if (p.kind == ParamKind::kFiles) {
      for (const File& file : *static_cast<const std::vector<File>*>(field)) take(p.name, file);
    }
  }
  if (failure) return Fail(std::move(*failure));
  return files;
}

ParamValue DefaultValue(const ParamDesc& p) {
  const std::string_view text = p.default_text;
  switch (p.default_kind) {
    case DefaultKind::kBool:
      return {text == "true"};
    case DefaultKind::kInteger: {
      int64_t value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      return {value};
    }
    case DefaultKind::kFloat32:
    case DefaultKind::kFloat64: {
      double value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      if (p.default_kind == DefaultKind::kFloat32) value = static_cast<float>(value);
      return {ParamValue::Float{value}};
    }
    case DefaultKind::kText:
    case DefaultKind::kNone:
      break;
  }
  return {std::string(text)};
}

// A query value or form field: a list element by element or joined, a value, or the default.
void AddValues(ValueLists& query, ValueLists& form, const void* request, const ParamDesc& p) {
  const auto add = [&](const ParamValue& value, CollectionFormat format) {
    if (p.kind == ParamKind::kQuery) {
      ParameterAddToQuery(query, p.name, value, "form", format);
    } else {
      ParameterAddToQuery(form, p.name, value, "", format);
    }
  };
  const void* field = FieldOf(request, p);
  const OptionalOps& optional = *p.type->optional;
  const TypeDesc& held = *p.type->elem;
  if (p.collection == CollectionFormat::kMulti) {
    if (!optional.has(field)) return;
    const void* list = optional.get(field);
    const ListOps& ops = *held.list;
    const auto* element = static_cast<const char*>(ops.data(list));
    for (size_t i = 0, n = ops.size(list); i < n; ++i, element += ops.stride) {
      add(ParamValueOf(element, *held.elem), CollectionFormat::kMulti);
    }
  } else if (optional.has(field)) {
    add(ParamValueOf(optional.get(field), held), p.collection);
  } else if (p.default_kind != DefaultKind::kNone) {
    add(DefaultValue(p), CollectionFormat::kNone);
  }
}

// The JSON body, when the operation has one: its value's JSON text when the request is built.
Body BodyOf(const OperationDesc& op, const void* request) {
  for (const ParamDesc& p : op.params) {
    if (p.kind != ParamKind::kBody) continue;
    return JsonBody{
        [field = FieldOf(request, p), type = p.type]() { return MarshalDescribed(field, *type); }};
  }
  return {};
}

// Steps 1 to 7: the response, whatever its status.
Result<http::HttpResponse> Send(const ClientCore& core, const Context& ctx, const OperationDesc& op,
                               const void* request) {
  const Configuration& cfg = *core.cfg;
  auto base_url = cfg.ServerURLWithContext(&ctx, op.key, core.traits.context_keys);
  if (!base_url) return Fail(MakeAPIError("", base_url.error().What()));
  KELVANE_TRY(const std::string url, FillPath(std::move(*base_url), op, request));

  HeaderMap headers;
  if (std::string type = SelectHeaderContentType(op.content_types); !type.empty()) {
    headers["Content-Type"] = std::move(type);
  }
  if (std::string type = SelectHeaderAccept(op.accept_types); !type.empty()) {
    headers["Accept"] = std::move(type);
  }

  KELVANE_TRY(const std::vector<FormFile> files, TakeFiles(op, request));
  ValueLists query;
  ValueLists form;
  for (const ParamDesc& p : op.params) {
    if (p.kind == ParamKind::kQuery || p.kind == ParamKind::kForm) {
      AddValues(query, form, request, p);
    }
  }
  KELVANE_TRY(
      http::HttpRequest prepared,
      PrepareRequest(cfg, &ctx, url, op.method, BodyOf(op, request), headers, query, form, files));

  if (!cfg.HTTPClient) return Fail("the API client has no HTTP client");
  return cfg.HTTPClient->Do(std::move(prepared));
}

// Reads an answer's body into a value of the described type that was just made, as JSON under a
// JSON content type only; false, leaving the value as it is, for JSON null.
Result<bool> ReadJsonAnswer(std::string_view bytes, std::string_view content_type, void* out,
                            const TypeDesc& type) {
  if (IsXmlContentType(content_type)) return Fail("XML response bodies are not supported");
  if (!IsJsonContentType(content_type)) return Fail("undefined response type");
  return UnmarshalFresh(bytes, out, type);
}

// The text of an error record's field for its message: a text or an enumeration, present.
std::optional<std::string> TextOfField(const RecordDescriptor& d, const void* record,
                                       std::string_view field) {
  for (const PropertyDesc& p : d.Properties()) {
    if (p.field_name != field) continue;
    const void* value = p.Member(record);
    const TypeDesc* type = p.value_type;
    if (type->kind == TypeKind::kOptional) {
      if (!type->optional->has(value)) return std::nullopt;
      value = type->optional->get(value);
      type = type->elem;
    }
    if (type->kind == TypeKind::kString) return *static_cast<const std::string*>(value);
    if (type->kind == TypeKind::kEnum) return EnumTextAccess::Text(value);
    return std::nullopt;
  }
  return std::nullopt;
}

// The error of a status of 300 or more. The operation's error record for that status is decoded
// as the error's model; its Title and Detail fields, when it has them, make the error text of a
// client that formats error messages.
Error StatusError(const ClientCore& core, const OperationDesc& op,
                  const http::HttpResponse& response) {
  const std::string status = response.Status();
  if (op.error_status == 0 || response.status_code != op.error_status) {
    return MakeAPIError(response.body, status);
  }
  const RecordDescriptor& d = op.error_type->record();
  const std::unique_ptr<void, void (*)(void*)> record(d.GetOps().create(), d.GetOps().destroy);
  if (!response.body.empty()) {
    auto read = ReadJsonAnswer(response.body, response.Header("Content-Type"), record.get(),
                               *op.error_type);
    if (!read) return MakeAPIError(response.body, read.error().What());
  }
  std::string text = status;
  if (core.traits.format_error_message) {
    const auto title = TextOfField(d, record.get(), "Title");
    const auto detail = TextOfField(d, record.get(), "Detail");
    text = FormatErrorMessage(status, title ? &*title : nullptr, detail ? &*detail : nullptr);
  }
  return MakeAPIError(response.body, std::move(text), op.error_model(record.get()));
}

// Step 9: the answer's bytes decoded into the result at `out` by the result's kind.
Result<void> DecodeAnswer(std::string_view bytes, std::string_view content_type,
                          const OperationDesc& op, void* out) {
  if (bytes.empty()) return {};
  switch (op.result) {
    case ResultKind::kNone:
      return {};
    case ResultKind::kText:
      *static_cast<std::optional<std::string>*>(out) = std::string(bytes);
      return {};
    case ResultKind::kFile: {
      // The file is the caller's from its creation on: when it cannot be filled, the caller gets
      // it together with the error, so that no partly written file is left behind unknown.
      auto& file = *static_cast<std::optional<File>*>(out);
      KELVANE_TRY(file, OsFile::CreateTemp("HttpClientFile"));
      KELVANE_CHECK((*file)->WriteAll(bytes));
      KELVANE_CHECK((*file)->Rewind());
      return {};
    }
    case ResultKind::kJson:
      break;
  }
  const OptionalOps& optional = *op.result_type->optional;
  if (optional.has(out)) optional.reset(out);
  auto read = ReadJsonAnswer(bytes, content_type, optional.emplace(out), *op.result_type->elem);
  if (!read || !*read) optional.reset(out);  // JSON null leaves the result absent
  if (!read) return std::unexpected(std::move(read).error());
  return {};
}

}  // namespace

void RunOperation(const ClientCore& core, const Context& ctx, const OperationDesc& op,
                  const void* request, std::optional<http::HttpResponse>& http,
                  std::optional<Error>& error, void* result) {
  auto response = Send(core, ctx, op, request);
  if (!response) {
    error = std::move(response).error();
    return;
  }
  http = std::move(*response);
  if (http->status_code >= 300) {
    error = StatusError(core, op, *http);
    return;
  }
  if (op.result == ResultKind::kNone) return;
  auto decoded = DecodeAnswer(http->body, http->Header("Content-Type"), op, result);
  if (!decoded) error = MakeAPIError(http->body, decoded.error().What());
}

ApiAnswer::~ApiAnswer() = default;

Context ContextCopy(const Context& ctx) { return ctx; }

}  // namespace kelvane::client::runtime
