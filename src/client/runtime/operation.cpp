#include "client/runtime/operation.hpp"

#include <charconv>
#include <memory>

#include "base/strings.hpp"
#include "client/runtime/api_error.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/record.hpp"

namespace kelvane::client::runtime {

// Run's view of a call's gathered parts.
struct CallAccess {
  static const auto& PathParams(const Call& call) { return call.path_; }
  static const auto& Required(const Call& call) { return call.required_; }
  static const ValueLists& Query(const Call& call) { return call.query_; }
  static const ValueLists& Form(const Call& call) { return call.form_; }
  static const auto& Files(const Call& call) { return call.files_; }
  static const Body& GetBody(const Call& call) { return call.body_; }
  static int ErrorStatus(const Call& call) { return call.error_status_; }
  static const ErrorModelDecoder& ErrorDecoder(const Call& call) { return call.error_decoder_; }
};

namespace {

RawAnswer Failed(Error error) { return RawAnswer{std::nullopt, std::move(error)}; }

// The base URL followed by the path template, every "{name}" replaced by its escaped text.
std::string FillPath(std::string_view base_url, const Call& call) {
  std::string url = std::string(base_url) + std::string(call.Spec().path);
  for (const auto& [name, text] : CallAccess::PathParams(call)) {
    url = base::ReplaceAll(url, "{" + name + "}", PathEscape(text));
  }
  return url;
}

Result<void> CheckRequired(const Call& call) {
  for (const auto& [field, present] : CallAccess::Required(call)) {
    if (!present) return Fail("{} is required and must be specified", field);
  }
  return {};
}

// Reads every attached file whole and closes it. Every file is closed, also when one of them
// cannot be read; the first read failure fails the call.
Result<std::vector<FormFile>> TakeFiles(const Call& call) {
  std::vector<FormFile> files;
  std::optional<Error> failure;
  for (const auto& [part, file] : CallAccess::Files(call)) {
    auto bytes = file->ReadRest();
    (void)file->Close();  // the bytes are in memory; a failing close changes nothing sent
    if (!bytes) {
      if (!failure)
        failure = Wrap(std::move(bytes).error(), "cannot read the file of part {}", part);
      continue;
    }
    files.push_back(FormFile{std::move(*bytes), file->Name(), part});
  }
  if (failure) return Fail(std::move(*failure));
  return files;
}

Error StatusError(const ClientCore& core, const Call& call, const http::HttpResponse& response) {
  const std::string status = response.Status();
  const ErrorModelDecoder& decoder = CallAccess::ErrorDecoder(call);
  if (response.status_code != CallAccess::ErrorStatus(call) || !decoder) {
    return MakeAPIError(response.body, status);
  }
  auto decoded = decoder(response.body, response.Header("Content-Type"));
  if (!decoded) return MakeAPIError(response.body, decoded.error().What());
  std::string text = status;
  if (core.traits.format_error_message) {
    text = FormatErrorMessage(status, decoded->title ? &*decoded->title : nullptr,
                              decoded->detail ? &*decoded->detail : nullptr);
  }
  return MakeAPIError(response.body, std::move(text), std::move(decoded->model));
}

}  // namespace

void Call::Path(std::string_view name, std::string_view field, std::string text) {
  // An empty path parameter would address the collection instead of one of its items.
  required_.emplace_back(std::string(field), !text.empty());
  path_.emplace_back(std::string(name), std::move(text));
}

void Call::Require(std::string_view field, bool present) {
  required_.emplace_back(std::string(field), present);
}

void Call::Query(std::string_view name, const ParamValue& value, CollectionFormat format) {
  ParameterAddToQuery(query_, name, value, "form", format);
}

void Call::Form(std::string_view name, const ParamValue& value, CollectionFormat format) {
  ParameterAddToQuery(form_, name, value, "", format);
}

void Call::Attach(std::string_view part, const File& file) {
  if (file) files_.emplace_back(std::string(part), file);
}

RawAnswer Run(const ClientCore& core, const Context& ctx, const Call& call) {
  const Configuration& cfg = *core.cfg;
  const OperationSpec& spec = call.Spec();

  auto base_url = cfg.ServerURLWithContext(&ctx, spec.key, core.traits.context_keys);
  if (!base_url) return Failed(MakeAPIError("", base_url.error().What()));
  const std::string url = FillPath(*base_url, call);

  if (auto required = CheckRequired(call); !required) return Failed(std::move(required).error());

  HeaderMap headers;
  if (std::string type = SelectHeaderContentType(spec.content_types); !type.empty()) {
    headers["Content-Type"] = std::move(type);
  }
  if (std::string type = SelectHeaderAccept(spec.accept_types); !type.empty()) {
    headers["Accept"] = std::move(type);
  }

  auto files = TakeFiles(call);
  if (!files) return Failed(std::move(files).error());

  auto request = PrepareRequest(cfg, &ctx, url, spec.method, CallAccess::GetBody(call), headers,
                                CallAccess::Query(call), CallAccess::Form(call), *files);
  if (!request) return Failed(std::move(request).error());

  if (!cfg.HTTPClient) return Failed(MakeError("the API client has no HTTP client"));
  auto response = cfg.HTTPClient->Do(std::move(*request));
  if (!response) return Failed(std::move(response).error());

  RawAnswer answer{std::move(*response), std::nullopt};
  if (answer.http->status_code >= 300) answer.error = StatusError(core, call, *answer.http);
  return answer;
}

ApiAnswer::~ApiAnswer() = default;

Context ContextCopy(const Context& ctx) { return ctx; }

Result<void> DecodeAnswer(std::string_view bytes, std::string_view content_type, ResultKind kind,
                          void* out, const TypeDesc* type) {
  if (bytes.empty()) return {};
  switch (kind) {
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
  if (IsXmlContentType(content_type)) return Fail("XML response bodies are not supported");
  if (!IsJsonContentType(content_type)) return Fail("undefined response type");
  KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(bytes));
  if (doc.Root().IsNull()) return {};
  const OptionalOps& optional = *type->optional;
  if (optional.has(out)) optional.reset(out);
  auto decoded = DecodeFreshRoot(doc.Root(), optional.emplace(out), *type->elem);
  if (!decoded) optional.reset(out);
  return decoded;
}

namespace {

const void* FieldOf(const void* request, const ParamDesc& p) {
  return static_cast<const char*>(request) + p.offset;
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
void AddValues(Call& call, const void* request, const ParamDesc& p) {
  const auto add = [&](const ParamValue& value, CollectionFormat format) {
    if (p.kind == ParamKind::kQuery) {
      call.Query(p.name, value, format);
    } else {
      call.Form(p.name, value, format);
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

// Decodes the error record of a status-specific error answer; its Title and Detail fields, when
// it has them, make the error text of a client that formats error messages.
ErrorModelDecoder ErrorDecoder(const OperationDesc& op) {
  return [&op](std::string_view bytes, std::string_view content_type) -> Result<ErrorModelAnswer> {
    const RecordDescriptor& d = op.error_type->record();
    const std::unique_ptr<void, void (*)(void*)> record(d.GetOps().create(), d.GetOps().destroy);
    if (!bytes.empty()) {
      if (IsXmlContentType(content_type)) return Fail("XML response bodies are not supported");
      if (!IsJsonContentType(content_type)) return Fail("undefined response type");
      KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(bytes));
      if (!doc.Root().IsNull())
        KELVANE_CHECK(DecodeFreshRoot(doc.Root(), record.get(), *op.error_type));
    }
    ErrorModelAnswer answer;
    answer.title = TextOfField(d, record.get(), "Title");
    answer.detail = TextOfField(d, record.get(), "Detail");
    answer.model = op.error_model(record.get());
    return answer;
  };
}

void FillCall(Call& call, const OperationDesc& op, const void* request) {
  for (const ParamDesc& p : op.params) {
    if (p.kind != ParamKind::kPath) continue;
    call.Path(p.name, p.field,
              ParameterValueToString(ParamValueOf(FieldOf(request, p), *p.type), p.name));
  }
  for (const ParamDesc& p : op.params) {
    if (p.kind != ParamKind::kPath && p.required) call.Require(p.field, IsSet(request, p));
  }
  for (const ParamDesc& p : op.params) {
    if (p.kind == ParamKind::kQuery || p.kind == ParamKind::kForm) AddValues(call, request, p);
  }
  for (const ParamDesc& p : op.params) {
    const void* field = FieldOf(request, p);
    if (p.kind == ParamKind::kFile) {
      call.Attach(p.name, *static_cast<const File*>(field));
    } else if (p.kind == ParamKind::kFiles) {
      for (const File& file : *static_cast<const std::vector<File>*>(field)) {
        call.Attach(p.name, file);
      }
    } else if (p.kind == ParamKind::kBody) {
      call.SetBody(JsonBody{[field, type = p.type]() { return MarshalDescribed(field, *type); }});
    }
  }
  if (op.error_status != 0) call.OnErrorStatus(op.error_status, ErrorDecoder(op));
}

}  // namespace

void RunOperation(const ClientCore& core, const Context& ctx, const OperationDesc& op,
                  const void* request, std::optional<http::HttpResponse>& http,
                  std::optional<Error>& error, void* result) {
  const OperationSpec spec{
      op.key, op.method, op.path,
      std::vector<std::string_view>(op.content_types.begin(), op.content_types.end()),
      std::vector<std::string_view>(op.accept_types.begin(), op.accept_types.end())};
  Call call(spec);
  FillCall(call, op, request);
  RawAnswer raw = Run(core, ctx, call);
  http = std::move(raw.http);
  error = std::move(raw.error);
  if (op.result == ResultKind::kNone || error || !http) return;
  auto decoded =
      DecodeAnswer(http->body, http->Header("Content-Type"), op.result, result, op.result_type);
  if (!decoded) error = MakeAPIError(http->body, decoded.error().What());
}

}  // namespace kelvane::client::runtime
