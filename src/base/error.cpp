#include "base/error.hpp"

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

Error ErrnoError(std::string_view op, std::string_view path, int errnum) {
  return MakeError("{} {}: {}", op, path, ErrnoReason(errnum));
}

}  // namespace kelvane::base
