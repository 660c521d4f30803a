/*
 * Works out the server URL for an API operation. ServerURLWithContext takes the operation's own
 * server list if it has one, or else the general list, then reads a server index and variables
 * from the context and has ServerConfigurations::URL fill in the template. Context values are
 * type-erased, so a value of the wrong type becomes an error that names the type found. The
 * variables are borrowed from the context by pointer, so the context must stay alive until the URL
 * is built.
 */
#include "client/runtime/configuration.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <typeindex>
#include <unordered_map>

#include "base/strings.hpp"
#include "http/curl_transport.hpp"

namespace kelvane::client::runtime {

namespace {

using OperationIndices = std::map<std::string, int>;
using OperationVariables = std::map<std::string, ServerVariables>;

// The C++ name of a type as the compiler spells it in source.
std::string DemangledName(const std::type_info& type) {
  int status = 0;
  // With no buffer passed in, the demangler allocates the text with malloc, so it is copied and
  // then released with std::free.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return type.name();
  std::string text = name;
  std::free(name);
  return text;
}

// The name of a context value's type as the error messages print it: the words of the API's
// own type system for the types that have one there, the C++ name for any other.
std::string TypeName(const std::any& value) {
  // The lookup is by exact type, and several C++ types share one printed name. An int64_t stored
  // as the server index is reported as "Invalid type int64 should be int".
  static const std::unordered_map<std::type_index, std::string_view> kNames = {
      {typeid(bool), "bool"},
      {typeid(int), "int"},
      {typeid(int64_t), "int64"},
      {typeid(unsigned), "uint"},
      {typeid(uint64_t), "uint64"},
      {typeid(float), "float32"},
      {typeid(double), "float64"},
      {typeid(std::string), "string"},
      {typeid(std::string_view), "string"},
      {typeid(const char*), "string"},
      {typeid(std::vector<std::string>), "[]string"},
      {typeid(ServerVariables), "map[string]string"},
      {typeid(OperationIndices), "map[string]int"},
      {typeid(OperationVariables), "map[string]map[string]string"},
  };
  if (!value.has_value()) return "<nil>";
  const auto found = kNames.find(std::type_index(value.type()));
  if (found != kNames.end()) return std::string(found->second);
  return DemangledName(value.type());
}

// The value under `key`, or nullptr when the context holds none (an empty value counts as none).
const std::any* ContextValue(const Context& ctx, const base::ContextKey* key) {
  // A null key turns that setting off, and the context is not asked at all.
  if (key == nullptr) return nullptr;
  const std::any* value = ctx.Value(key);
  return value != nullptr && value->has_value() ? value : nullptr;
}

// The entry for the operation wins, then the general index, then 0. With {"A": 2} per operation
// and a general index of 1, operation A gets 2 and operation B gets 1. The range is left to URL to
// check.
Result<int> ServerIndex(const Context& ctx, std::string_view operation_key,
                        const ServerContextKeys& keys) {
  if (const std::any* value = ContextValue(ctx, keys.server_operation_indices)) {
    // The pointer form of any_cast gives nullptr on a mismatch instead of throwing. A map of the
    // wrong type fails here even if the general index would have been usable.
    const auto* indices = std::any_cast<OperationIndices>(value);
    if (indices == nullptr) {
      return Fail("Invalid type {} should be map[string]int", TypeName(*value));
    }
    const auto found = indices->find(std::string(operation_key));
    if (found != indices->end()) return found->second;
  }
  const std::any* value = ContextValue(ctx, keys.server_index);
  if (value == nullptr) return 0;
  const auto* index = std::any_cast<int>(value);
  if (index == nullptr) return Fail("Invalid type {} should be int", TypeName(*value));
  return *index;
}

// The variables for the operation, or nullptr for none; they live in the context.
Result<const ServerVariables*> ServerVariablesOf(const Context& ctx, std::string_view operation_key,
                                                 const ServerContextKeys& keys) {
  // Follows the same order as ServerIndex. An entry for the operation replaces the general
  // variables as a whole; the two maps are not merged.
  if (const std::any* value = ContextValue(ctx, keys.server_operation_variables)) {
    const auto* variables = std::any_cast<OperationVariables>(value);
    if (variables == nullptr) {
      return Fail(
          "ctx value of ContextOperationServerVariables has invalid type {} should be "
          "map[string]map[string]string",
          TypeName(*value));
    }
    const auto found = variables->find(std::string(operation_key));
    if (found != variables->end()) return &found->second;
  }
  const std::any* value = ContextValue(ctx, keys.server_variables);
  // A null pointer is a successful result here and makes URL use the default of each variable.
  if (value == nullptr) return nullptr;
  const auto* variables = std::any_cast<ServerVariables>(value);
  if (variables == nullptr) {
    return Fail(
        "ctx value of ContextServerVariables has invalid type {} should be map[string]string",
        TypeName(*value));
  }
  return variables;
}

}  // namespace

// Fills the template of the chosen server: with "{region}/v1" and region given as "eu", the result
// is "eu/v1". The loop runs over the variables the server declares, so given names it does not
// declare are ignored.
Result<std::string> ServerConfigurations::URL(int index, const ServerVariables* variables) const {
  // The sign is tested before the cast, which would turn -1 into a huge size. On an empty list
  // index 0 fails too, and the signed subtraction makes the message read "index 0 out of range
  // -1".
  if (index < 0 || static_cast<size_t>(index) >= size()) {
    return Fail("index {} out of range {}", index, static_cast<int64_t>(size()) - 1);
  }
  const ServerConfiguration& server = (*this)[static_cast<size_t>(index)];
  std::string url = server.URL;
  for (const auto& [name, variable] : server.Variables) {
    const std::string placeholder = "{" + name + "}";
    const std::string* given = nullptr;
    if (variables != nullptr) {
      const auto found = variables->find(name);
      if (found != variables->end()) given = &found->second;
    }
    // A variable that was not given takes its default, which is not checked against the allowed
    // values.
    if (given == nullptr) {
      url = base::ReplaceAll(url, placeholder, variable.DefaultValue);
      continue;
    }
    const std::vector<std::string>& allowed = variable.EnumValues;
    // An empty list of allowed values means that any value is accepted.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), *given) == allowed.end()) {
      return Fail("the variable {} in the server URL has invalid value {}. Must be {}", name,
                  *given, base::FormatList(allowed));
    }
    url = base::ReplaceAll(url, placeholder, *given);
  }
  return url;
}

std::string ContextKeyString(const base::ContextKey& key) {
  return "auth " + std::string(key.name);
}

// Adding a key again replaces its earlier value.
void Configuration::AddDefaultHeader(std::string key, std::string value) {
  DefaultHeader[std::move(key)] = std::move(value);
}

Result<std::string> Configuration::ServerURL(int index, const ServerVariables* variables) const {
  return Servers.URL(index, variables);
}

Result<std::string> Configuration::ServerURLWithContext(const Context* ctx,
                                                        std::string_view operation_key,
                                                        const ServerContextKeys& keys) const {
  const auto listed = OperationServers.find(std::string(operation_key));
  // Both choices are existing objects, so the reference binds to one of them without copying the
  // list.
  const ServerConfigurations& servers = listed != OperationServers.end() ? listed->second : Servers;
  // Without a context there is no index or variables to read, so the first server is used.
  if (ctx == nullptr) return servers.URL(0);
  // An error in the index is returned before the variables are looked at.
  KELVANE_TRY(const int index, ServerIndex(*ctx, operation_key, keys));
  KELVANE_TRY(const ServerVariables* variables, ServerVariablesOf(*ctx, operation_key, keys));
  return servers.URL(index, variables);
}

// Each call makes a new client with a new transport, so callers who want to share one must keep
// the returned pointer.
std::shared_ptr<http::HttpClient> DefaultHTTPClient() {
  return std::make_shared<http::HttpClient>(std::make_shared<http::CurlTransport>(),
                                            Context::Clock::duration::zero());
}

}  // namespace kelvane::client::runtime
