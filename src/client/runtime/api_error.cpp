/*
 * Composes the text of a failed operation's error and packs it, with the answer's body and decoded
 * model, into one Error.
 */
#include "client/runtime/api_error.hpp"

#include <fmt/core.h>

#include "base/strings.hpp"

namespace kelvane::client::runtime {

base::Error MakeAPIError(std::string body, std::string text, std::any model) {
  // The payload gets a copy of text, because the Error below still needs the original.
  GenericOpenAPIError payload(std::move(body), text, std::move(model));
  return base::Error::WithPayload(std::move(text), std::move(payload));
}

std::string FormatErrorMessage(std::string_view status, const std::string* title,
                               const std::string* detail) {
  std::string message;
  if (title != nullptr) message = *title;
  if (detail != nullptr) message = fmt::format("{} ({})", message, *detail);
  // With both pointers null, "404 Not Found " loses its trailing space here.
  return std::string(base::TrimSpace(fmt::format("{} {}", status, message)));
}

}  // namespace kelvane::client::runtime
