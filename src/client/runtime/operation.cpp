#include "client/runtime/operation.hpp"

#include "base/strings.hpp"
#include "client/runtime/api_error.hpp"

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

Error StatusError(const ClientCore& core, const Call& call, const lib::HttpResponse& response) {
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

}  // namespace kelvane::client::runtime
