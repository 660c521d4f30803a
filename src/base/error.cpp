#include "base/error.hpp"

#include <cerrno>
#include <cstring>

#include "base/strings.hpp"

namespace kelvane::base {

Error::Error() : node_(std::make_shared<Node>()) {}

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::Wrapping(std::string text, Error cause) {
  Error e(std::move(text));
  e.node_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::Is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

std::string ErrnoReason(int errnum) { return AsciiLowerFirst(std::strerror(errnum)); }

namespace {

// What an ErrnoError carries besides its text.
struct ErrnoPayload {
  int value = 0;
};

}  // namespace

Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  std::string text = fmt::format("{} {}: {}", op, path, ErrnoReason(errnum));
  if (errnum == ENOENT) {
    return Error::WithPayload(std::move(text), ErrnoPayload{errnum}, ErrNotExist());
  }
  return Error::WithPayload(std::move(text), ErrnoPayload{errnum});
}

int ErrnoOf(const Error& error) {
  const ErrnoPayload* payload = error.As<ErrnoPayload>();
  return payload != nullptr ? payload->value : 0;
}

const Error& ErrNotExist() {
  static const Error error("file does not exist");
  return error;
}

const Error& ErrInvalid() {
  static const Error error("invalid argument");
  return error;
}

}  // namespace kelvane::base
