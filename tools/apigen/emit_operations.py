"""Writes the services of one client: request builders, service interfaces and implementations,
and the APIClient that holds one field per service."""

import re

from emit_models import HEADER_NOTE, SCALAR_TYPES, cpp_string, namespace, qualified, snake, value_type
from schema import SchemaError, TypeRef, upper_first


def service_file(svc):
    stem = svc.name[:-3] if svc.name.endswith("API") else svc.name
    return f"api_{snake(stem)}"


def param_type(api, t):
    """The C++ type of a parameter value of type `t`: that of a record property's value."""
    return value_type(api, t)


def result_type(api, op):
    r = op.result
    if r is None:
        return "void"
    if r == "string":
        return "std::string"
    if r == "file":
        return "runtime::File"
    return param_type(api, r)


def builder_fields(op):
    path = [p for p in op.params if p.kind == "path"]
    required = [p for p in op.params if p.kind != "path" and p.required]
    optional = [p for p in op.params if p.kind != "path" and not p.required]
    return path, required + optional


def field_type(api, p):
    if p.kind == "file":
        return "runtime::File"
    if p.kind == "files":
        return "std::vector<runtime::File>"
    return f"std::optional<{param_type(api, p.type)}>"


def content_types(op):
    if op.consumes is not None:
        return [] if op.consumes == "none" else [op.consumes]
    if any(p.kind == "body" for p in op.params):
        return ["application/json"]
    if any(p.kind in ("file", "files", "form") for p in op.params):
        return ["multipart/form-data"]
    return []


def accept_types(op):
    if op.produces is not None:
        return [] if op.produces == "none" else [op.produces]
    return ["application/json"] if op.result is not None else []


def default_entry(p):
    """The default of an unset parameter, as (runtime::DefaultKind, text)."""
    t = p.type
    v = p.default
    if v is None or t.kind == "list":
        return "kNone", None
    if t.kind == "scalar" and t.name == "bool":
        if v not in ("true", "false"):
            raise SchemaError(f"{p.where}: a bool default is true or false")
        return "kBool", v
    try:
        if t.kind == "scalar" and t.name in ("int32", "int64"):
            return "kInteger", str(int(v))
        if t.kind == "scalar" and t.name == "float32":
            return "kFloat32", repr(float(v))
        if t.kind == "scalar" and t.name == "float64":
            return "kFloat64", repr(float(v))
    except ValueError:
        raise SchemaError(f"{p.where}: default {v!r} is not of type {t.name}") from None
    return "kText", v


def used_types(svc):
    """Records and enumerations that the builders hold or the operations answer."""
    names = set()
    for op in svc.operations:
        for p in op.params:
            if p.type is not None:
                names.update(p.type.named())
        if isinstance(op.result, TypeRef):
            names.update(op.result.named())
    return sorted(names)


def mentions_json(api, t, records):
    """Whether values of type `t` hold JSON values: `any` or `object`, or (with `records`) a
    record, whose copies copy its additional properties."""
    if t.kind == "scalar":
        return t.name in ("any", "object")
    if t.kind == "named":
        return records and t.name in api.records
    return mentions_json(api, t.elem, records)


def header_needs(api, svc):
    """The runtime headers a service header needs beyond its records: the JSON library when a
    builder holds JSON values or a record (its setters copy the builder) or a result holds JSON
    values (the inline Execute destroys it), and the file type when an operation takes or gives a
    file."""
    json = file = False
    for op in svc.operations:
        for p in op.params:
            file = file or p.kind in ("file", "files")
            json = json or (p.type is not None and mentions_json(api, p.type, True))
        if isinstance(op.result, TypeRef):
            json = json or mentions_json(api, op.result, False)
        file = file or op.result == "file"
    needs = []
    if file:
        needs.append('#include "client/runtime/file.hpp"')
    if json:
        needs.append('#include "client/runtime/json.hpp"')
    return needs


def error_types(svc):
    """The error records of the operations."""
    return sorted({op.error[1] for op in svc.operations if op.error})


def emit(api):
    files = {}
    note = HEADER_NOTE.format(client=api.client)
    ns = namespace(api)
    for svc in api.services:
        stem = service_file(svc)
        files[f"{stem}.hpp"] = service_header(api, svc, note, ns)
        files[f"{stem}.cpp"] = service_source(api, svc, note, ns, stem)
    files["configuration.hpp"] = configuration_header(api, note, ns)
    files["configuration.cpp"] = configuration_source(api, note, ns)
    files["client.hpp"] = client_header(api, note, ns)
    files["client.cpp"] = client_source(api, note, ns)
    return files


def service_header(api, svc, note, ns):
    impl = svc.name + "Service"
    lines = ["#pragma once", "", note.rstrip("\n"), "",
             "#include <cstdint>", "#include <map>", "#include <memory>", "#include <optional>",
             "#include <string>", "#include <utility>", "#include <vector>", "",
             '#include "base/context.hpp"', '#include "client/runtime/api_response.hpp"']
    lines += header_needs(api, svc)
    lines += [f'#include "client/{api.client}/model_{snake(n)}.hpp"' for n in used_types(svc)]
    lines += ["", f"namespace {ns} {{", "", "namespace runtime = ::kelvane::client::runtime;", "",
              f"class {svc.name};", ""]
    for op in svc.operations:
        lines += builder_class(api, svc, op)
    # The interface: two methods per operation, in byte order of their names.
    methods = []
    for op in svc.operations:
        path, _ = builder_fields(op)
        args = ", ".join(["const Context& ctx"] +
                         [f"{param_type(api, p.type)} {p.field}" for p in path])
        methods.append((op.name, f"virtual Api{op.name}Request {op.name}({args}) = 0;"))
        methods.append((op.name + "Execute",
                        f"virtual runtime::ApiResponse<{result_type(api, op)}> {op.name}Execute("
                        f"const Api{op.name}Request& request) = 0;"))
    methods.sort(key=lambda m: m[0].encode())
    lines += [f"// The operations of {svc.name}; {impl} sends them, tests may put their own in its place.",
              f"class {svc.name} {{", " public:", f"  virtual ~{svc.name}() = default;"]
    lines += ["  " + m for _, m in methods]
    lines += ["};", ""]
    overrides = [m.replace("virtual ", "").replace(" = 0;", " override;") for _, m in methods]
    lines += [f"class {impl} final : public {svc.name} {{", " public:",
              f"  explicit {impl}(std::shared_ptr<const runtime::ClientCore> client)",
              "      : client_(std::move(client)) {}"]
    lines += ["  " + m for m in overrides]
    lines += ["", " private:", "  std::shared_ptr<const runtime::ClientCore> client_;", "};", ""]
    for op in svc.operations:
        name = f"Api{op.name}Request"
        lines += [f"inline runtime::ApiResponse<{result_type(api, op)}> {name}::Execute() const {{",
                  f"  return ApiService->{op.name}Execute(*this);", "}", ""]
    lines += [f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def builder_class(api, svc, op):
    name = f"Api{op.name}Request"
    path, others = builder_fields(op)
    ctor_args = ", ".join(["Context ctx", f"{svc.name}* api_service"] +
                          [f"{param_type(api, p.type)} {p.field}_value" for p in path])
    inits = ["ctx(std::move(ctx))", "ApiService(api_service)"]
    inits += [f"{p.field}(std::move({p.field}_value))" for p in path]
    lines = [f"// {op.method} {op.path}", f"class {name} {{", " public:",
             f"  {name}({ctor_args})", "      : " + ", ".join(inits) + " {}", ""]
    setter_names = set()
    for p in others:
        setter = upper_first(p.field)
        if setter in setter_names or setter in ("Execute",) or setter == p.field:
            raise SchemaError(f"{p.where}: setter {setter} clashes in {name}")
        setter_names.add(setter)
        arg = field_type(api, p)
        if p.kind not in ("file", "files"):
            arg = param_type(api, p.type)
        lines.append(f"  [[nodiscard]] {name} {setter}({arg} value) const {{ {name} copy = *this; "
                     f"copy.{p.field} = std::move(value); return copy; }}")
    lines.append(f"  runtime::ApiResponse<{result_type(api, op)}> Execute() const;")
    lines += ["", "  Context ctx;", f"  {svc.name}* ApiService;"]
    lines += [f"  {param_type(api, p.type)} {p.field};" for p in path]
    lines += [f"  {field_type(api, p)} {p.field};" for p in others]
    lines += ["};", ""]
    return lines


def service_source(api, svc, note, ns, stem):
    impl = svc.name + "Service"
    lines = [note.rstrip("\n"), "", f'#include "client/{api.client}/{stem}.hpp"', "",
             "#include <cstddef>", "#include <optional>", "#include <string_view>",
             "#include <utility>", ""]
    lines += [f'#include "client/{api.client}/model_{snake(n)}.hpp"' for n in error_types(svc)]
    lines += ['#include "client/runtime/operation.hpp"', '#include "client/runtime/codec.hpp"',
              "",
              "// Fields are found by their offsets, which request builders (not of standard layout)",
              "// have as any class without virtual bases does.",
              '#pragma GCC diagnostic ignored "-Winvalid-offsetof"', "",
              f"namespace {ns} {{", "", "namespace {", ""]
    for op in svc.operations:
        lines += operation_table(api, svc, op)
    lines += ["}  // namespace", ""]
    for op in svc.operations:
        name = f"Api{op.name}Request"
        path, _ = builder_fields(op)
        rt = result_type(api, op)
        # The service's builder method and its run of a builder.
        args = ", ".join(["const Context& ctx"] +
                         [f"{param_type(api, p.type)} {p.field}" for p in path])
        passed = ", ".join(["runtime::ContextCopy(ctx)", "this"] +
                           [f"std::move({p.field})" for p in path])
        lines += [f"{name} {impl}::{op.name}({args}) {{", f"  return {name}({passed});", "}", "",
                  f"runtime::ApiResponse<{rt}> {impl}::{op.name}Execute(const {name}& r) {{",
                  f"  return runtime::Execute<{rt}>(*client_, r.ctx, {op_namespace(op)}::kOperation, &r);",
                  "}", ""]
    lines += [f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def op_namespace(op):
    """The namespace of an operation's tables: no operation's name begins in lower case."""
    return f"op_{op.name}"


def operation_table(api, svc, op):
    """The constant description of one operation."""
    name = f"Api{op.name}Request"
    kinds = {"path": "kPath", "query": "kQuery", "form": "kForm", "body": "kBody", "file": "kFile",
             "files": "kFiles"}
    collections = {None: "kNone", "csv": "kCsv", "multi": "kMulti"}
    lines = [f"namespace {op_namespace(op)} {{"]
    ctypes = content_types(op)
    atypes = accept_types(op)
    if ctypes:
        lines.append(f"constexpr std::string_view kContentTypes[] = {{{', '.join(cpp_string(t) for t in ctypes)}}};")
    if atypes:
        lines.append(f"constexpr std::string_view kAcceptTypes[] = {{{', '.join(cpp_string(t) for t in atypes)}}};")
    if op.params:
        lines.append("constexpr runtime::ParamDesc kParams[] = {")
        for p in op.params:
            typed = p.kind not in ("file", "files")
            type_ = f"&runtime::kTypeOf<decltype({name}::{p.field})>" if typed else "nullptr"
            collection = collections[p.collection] if p.type is not None and p.type.kind == "list" \
                else "kNone"
            default_kind, default_text = default_entry(p) if p.kind in ("query", "form") \
                else ("kNone", None)
            text = cpp_string(default_text) if default_text is not None else "{}"
            lines.append(
                f"    {{runtime::ParamKind::{kinds[p.kind]}, {cpp_string(p.name)}, "
                f"{cpp_string(p.field)}, offsetof({name}, {p.field}), {type_}, "
                f"{'true' if p.required else 'false'}, runtime::CollectionFormat::{collection}, "
                f"runtime::DefaultKind::{default_kind}, {text}}},")
        lines.append("};")
    rt = result_type(api, op)
    if op.result is None:
        result, result_desc = "kNone", "nullptr"
    elif op.result == "string":
        result, result_desc = "kText", "nullptr"
    elif op.result == "file":
        result, result_desc = "kFile", "nullptr"
    else:
        result, result_desc = "kJson", f"&runtime::kTypeOf<std::optional<{rt}>>"
    if op.error:
        status, record = op.error
        error = (f"{status}, &runtime::kTypeOf<{qualified(api, record)}>, "
                 f"&runtime::MoveIntoAny<{qualified(api, record)}>")
    else:
        error = "0, nullptr, nullptr"
    lines += [
        f"constexpr runtime::OperationDesc kOperation{{{cpp_string(svc.name + 'Service.' + op.name)}, "
        f"{cpp_string(op.method)}, {cpp_string(op.path)},",
        f"    {'kContentTypes' if ctypes else '{}'}, {'kAcceptTypes' if atypes else '{}'}, "
        f"{'kParams' if op.params else '{}'}, runtime::ResultKind::{result}, {result_desc},",
        f"    {error}}};",
        f"}}  // namespace {op_namespace(op)}",
        "",
    ]
    return lines


def client_header(api, note, ns):
    lines = ["#pragma once", "", note.rstrip("\n"), "", "#include <memory>", "",
             '#include "client/runtime/client_core.hpp"',
             '#include "client/runtime/configuration.hpp"']
    lines += ["", f"namespace {ns} {{", "", "namespace runtime = ::kelvane::client::runtime;", "",
              "// The services; a file that uses one includes its header "
              f"(client/{api.client}/api_<service>.hpp)."]
    lines += [f"class {s.name};" for s in api.services]
    lines += ["",
              "// The API client: one field per service, all sending through one configuration (held",
              "// by reference: later changes to it are seen by every call).",
              "class APIClient {", " public:",
              "  explicit APIClient(std::shared_ptr<runtime::Configuration> cfg);",
              "  runtime::Configuration& GetConfig() const { return *core_->cfg; }", ""]
    lines += [f"  std::shared_ptr<{qualified(api, s.name)}> {s.name};" for s in api.services]
    lines += ["", " private:", "  std::shared_ptr<runtime::ClientCore> core_;", "};", "",
              "// A client over `cfg`; a configuration without an HTTP client first gets the default one.",
              "std::unique_ptr<APIClient> NewAPIClient(std::shared_ptr<runtime::Configuration> cfg);", "",
              f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def client_source(api, note, ns):
    lines = [note.rstrip("\n"), "", f'#include "client/{api.client}/client.hpp"', "",
             f'#include "client/{api.client}/configuration.hpp"']
    lines += [f'#include "client/{api.client}/{service_file(s)}.hpp"' for s in api.services]
    lines += ["", f"namespace {ns} {{", "",
             "APIClient::APIClient(std::shared_ptr<runtime::Configuration> cfg)",
             "    : core_(std::make_shared<runtime::ClientCore>(runtime::ClientCore{std::move(cfg), Traits()})) {"]
    lines += [f"  {s.name} = std::make_shared<{s.name}Service>(core_);" for s in api.services]
    lines += ["}", "",
              "std::unique_ptr<APIClient> NewAPIClient(std::shared_ptr<runtime::Configuration> cfg) {",
              "  if (!cfg->HTTPClient) cfg->HTTPClient = runtime::DefaultHTTPClient();",
              "  return std::make_unique<APIClient>(std::move(cfg));", "}", "",
              f"}}  // namespace {ns}", ""]
    return "\n".join(lines)


def configuration_header(api, note, ns):
    return f"""#pragma once

{note}
// The {api.client} client's configuration defaults, its context keys for server selection and its
// runtime traits.

#include <memory>

#include "base/context.hpp"
#include "client/runtime/client_core.hpp"
#include "client/runtime/configuration.hpp"

namespace {ns} {{

namespace runtime = ::kelvane::client::runtime;

// Context keys that select servers for this client only.
inline const base::ContextKey ContextServerIndex{{"serverIndex"}};
inline const base::ContextKey ContextOperationServerIndices{{"serverOperationIndices"}};
inline const base::ContextKey ContextServerVariables{{"serverVariables"}};
inline const base::ContextKey ContextOperationServerVariables{{"serverOperationVariables"}};

// A fresh configuration: no host or scheme override, no default headers, the default user
// agent, one server ({api.server[1]}), no operation servers and no HTTP client.
std::shared_ptr<runtime::Configuration> NewConfiguration();

runtime::ClientTraits Traits();

}}  // namespace {ns}
"""


def configuration_source(api, note, ns):
    formatted = "true" if api.error_messages == "formatted" else "false"
    return f"""{note}
#include "client/{api.client}/configuration.hpp"

namespace {ns} {{

std::shared_ptr<runtime::Configuration> NewConfiguration() {{
  auto cfg = std::make_shared<runtime::Configuration>();
  cfg->UserAgent = {cpp_string("kelvane-" + api.client + "-client")};
  cfg->Servers = {{runtime::ServerConfiguration{{{cpp_string(api.server[0])}, {cpp_string(api.server[1])}, {{}}}}}};
  return cfg;
}}

runtime::ClientTraits Traits() {{
  runtime::ClientTraits traits;
  traits.context_keys = {{&ContextServerIndex, &ContextOperationServerIndices,
                         &ContextServerVariables, &ContextOperationServerVariables}};
  traits.format_error_message = {formatted};
  return traits;
}}

}}  // namespace {ns}
"""
