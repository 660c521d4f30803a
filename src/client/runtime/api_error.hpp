#pragma once

// GenericOpenAPIError: the error of an operation that the server answered with a failure status
// or whose answer did not decode. It is the payload of the Error an operation returns:
//
//   if (const auto* api = err.As<runtime::GenericOpenAPIError>()) { api->Body(); ... }

#include <any>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::client::runtime {

class GenericOpenAPIError {
 public:
  GenericOpenAPIError(std::string body, std::string error, std::any model = {})
      : body_(std::move(body)), error_(std::move(error)), model_(std::move(model)) {}

  const std::string& Error() const { return error_; }
  const std::string& Body() const { return body_; }
  // The decoded error record of a status that the operation declares one for, else empty.
  const std::any& Model() const { return model_; }

 private:
  std::string body_;
  std::string error_;
  std::any model_;
};

// An Error whose text is `text` and whose payload is the GenericOpenAPIError.
base::Error MakeAPIError(std::string body, std::string text, std::any model = {});

// The status text, a space and "<Title> (<Detail>)" built from the fields the record has
// (either may be missing), trimmed: a record with neither gives the status text alone.
std::string FormatErrorMessage(std::string_view status, const std::string* title,
                               const std::string* detail);

}  // namespace kelvane::client::runtime
