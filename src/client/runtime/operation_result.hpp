#pragma once

// The typed end of an operation run from a Call: Execute runs the call (operation.hpp) and
// decodes a successful answer into the operation's result (api_response.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "client/runtime/api_error.hpp"
#include "client/runtime/api_response.hpp"
#include "client/runtime/codec.hpp"
#include "client/runtime/file.hpp"
#include "client/runtime/operation.hpp"
#include "client/runtime/request.hpp"
#include "http/http_transport.hpp"

namespace kelvane::client::runtime {

// Decodes an answer's bytes into `out` by the result's kind (DecodeAnswer).
template <typename T>
Result<void> DecodeResult(std::string_view bytes, std::string_view content_type,
                          std::optional<T>& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return DecodeAnswer(bytes, content_type, ResultKind::kText, &out, nullptr);
  } else if constexpr (std::is_same_v<T, File>) {
    return DecodeAnswer(bytes, content_type, ResultKind::kFile, &out, nullptr);
  } else {
    return DecodeAnswer(bytes, content_type, ResultKind::kJson, &out, &kTypeOf<std::optional<T>>);
  }
}

template <typename T>
ApiResponse<T> Execute(const ClientCore& core, const Context& ctx, const Call& call) {
  RawAnswer raw = Run(core, ctx, call);
  ApiResponse<T> answer;
  answer.http = std::move(raw.http);
  answer.error = std::move(raw.error);
  if constexpr (!std::is_void_v<T>) {
    if (!answer.error && answer.http) {
      auto decoded =
          DecodeResult<T>(answer.http->body, answer.http->Header("Content-Type"), answer.result);
      if (!decoded) {
        answer.error = MakeAPIError(answer.http->body, decoded.error().What());
      }
    }
  }
  return answer;
}

}  // namespace kelvane::client::runtime
