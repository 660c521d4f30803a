#pragma once

// Failures are values: Error is a message with an optional wrapped cause and an optional
// typed payload; Result<T> is std::expected<T, Error> that a caller may not drop.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace kelvane::base {

class Error {
 public:
  Error();
  explicit Error(std::string text);

  // The full text: this error's own words followed by its causes, as "outer: inner".
  const std::string& What() const { return node_->text; }
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return node_->cause.get(); }

  // The text as an "Error: " line shows it: the words of each error in the chain with their
  // control characters escaped (EscapeControls), since they may quote file names, file contents
  // or the platform's answers, while the lines of an error list (JoinErrors) and of an
  // OwnLinesError stay lines.
  std::string DisplayText() const;

  // True when this error or any error in its chain is the given sentinel (compared by identity).
  bool Is(const Error& sentinel) const;

  // The first payload of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (e->node_->payload && e->node_->payload_type == std::type_index(typeid(T))) {
        return static_cast<const T*>(e->node_->payload.get());
      }
    }
    return nullptr;
  }

  // An error whose text is `text` and which wraps `cause` (the text usually ends in the
  // cause's text, as produced by Wrap).
  static Error Wrapping(std::string text, Error cause);

  // An error carrying a payload that callers find again with As<T>().
  template <typename T>
  static Error WithPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payload_type = std::type_index(typeid(T));
    return e;
  }

  // Same text and payload, wrapping a cause.
  template <typename T>
  static Error WithPayload(std::string text, T payload, Error cause) {
    Error e = WithPayload(std::move(text), std::move(payload));
    e.node_->cause = std::make_shared<const Error>(std::move(cause));
    return e;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = std::type_index(typeid(void));
  };
  std::shared_ptr<Node> node_;
};

// What a function that can fail gives: its value or the Error. A caller cannot drop it
// unnoticed: a result that is ignored on purpose is cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

// The payload of an error made by OwnLinesError.
struct OwnLines {};

// An error whose line breaks are the program's own (a list of suggestions, say): DisplayText
// shows its text as it is, so any text from outside in it must be quoted already (Quote).
Error OwnLinesError(std::string text);

// The payload of an error made by JoinErrors.
struct ErrorList {
  std::vector<Error> errors;
};

// Several errors as one, one per line: "1 error occurred:\n\t* a\n\n", or "2 errors
// occurred:\n\t* a\n\t* b\n\n". `errors` must not be empty.
Error JoinErrors(std::vector<Error> errors);

// MakeError("cannot read {}", path): an error without a cause.
template <typename... Args>
Error MakeError(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// The C library's text for the error number `errnum`, with a lower-case first letter as
// messages are written here: "no such file or directory".
std::string ErrnoReason(int errnum);
// "<op> <path>: <reason>" for the error number `errnum`: "open /x/y: permission denied". For
// ENOENT the error wraps ErrNotExist(), so that callers can tell absence from other failures.
Error ErrnoError(std::string_view op, std::string_view path, int errnum);

// The error number of the first ErrnoError in `error`'s chain, or 0 when there is none.
int ErrnoOf(const Error& error);

// Sentinels of file-system failures, found with Error::Is.
const Error& ErrNotExist();  // "file does not exist": what ErrnoError wraps for ENOENT
const Error& ErrInvalid();   // "invalid argument": a path of the wrong kind

// Wrap(cause, "failed to read directory {}", dir) reads "failed to read directory x: <cause>".
template <typename... Args>
Error Wrap(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  text += ": ";
  text += cause.What();
  return Error::Wrapping(std::move(text), std::move(cause));
}

// Shorthands for returning a failure from a function that returns Result<T>.
template <typename... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(MakeError(format, std::forward<Args>(args)...));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
template <typename... Args>
std::unexpected<Error> FailWrap(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Wrap(std::move(cause), format, std::forward<Args>(args)...));
}

}  // namespace kelvane::base

namespace kelvane {
using base::Error;
using base::Fail;
using base::FailWrap;
using base::MakeError;
using base::Result;
using base::Wrap;
}  // namespace kelvane

// KELVANE_TRY(auto x, expr): evaluates expr (a Result); on failure returns its error from the
// enclosing function, otherwise binds the value.
#define KELVANE_CONCAT_INNER(a, b) a##b
#define KELVANE_CONCAT(a, b) KELVANE_CONCAT_INNER(a, b)
#define KELVANE_TRY(decl, expr) KELVANE_TRY_IMPL(decl, expr, KELVANE_CONCAT(kelvane_try_, __LINE__))
#define KELVANE_TRY_IMPL(decl, expr, tmp)                                       \
  auto tmp = (expr);                                                            \
  if (!tmp) return ::std::unexpected<::kelvane::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
// KELVANE_CHECK(expr): for Result<void>.
#define KELVANE_CHECK(expr)                                                           \
  do {                                                                                \
    auto kelvane_check_r = (expr);                                                    \
    if (!kelvane_check_r)                                                             \
      return ::std::unexpected<::kelvane::Error>(std::move(kelvane_check_r).error()); \
  } while (0)
