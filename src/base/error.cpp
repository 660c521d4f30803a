/*
 * Builds error values and walks their cause chains. Copies of an Error share one node, which is
 * how Is recognises a sentinel. The full text is fixed when the error is made; the escaped form is
 * worked out on demand, down the chain and into lists.
 */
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
    // A copy of the sentinel matches, but a separately made error with the same words does not.
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

namespace {

std::string ListText(const std::vector<std::string>& items) {
  return fmt::format("{} error{} occurred:\n\t* {}\n\n", items.size(), items.size() == 1 ? "" : "s",
                     JoinStrings(items, "\n\t* "));
}

}  // namespace

std::string Error::DisplayText() const {
  const Node& node = *node_;
  if (node.payload && node.payload_type == std::type_index(typeid(OwnLines))) return node.text;
  if (node.payload && node.payload_type == std::type_index(typeid(ErrorList))) {
    std::vector<std::string> items;
    // Items are escaped one by one, so a line break inside an item cannot look like the start of
    // another.
    for (const Error& e : static_cast<const ErrorList*>(node.payload.get())->errors) {
      items.push_back(e.DisplayText());
    }
    return ListText(items);
  }
  // A wrapping error's text is its own words followed by its cause's text.
  if (node.cause && node.text.ends_with(node.cause->What())) {
    // For the text "second: b" over the cause "b", 9 - 1 leaves the 8 characters "second: "; the
    // cause then adds its own display text.
    const std::string_view words =
        std::string_view(node.text).substr(0, node.text.size() - node.cause->What().size());
    return EscapeControls(words) + node.cause->DisplayText();
  }
  return EscapeControls(node.text);
}

Error OwnLinesError(std::string text) { return Error::WithPayload(std::move(text), OwnLines{}); }

Error JoinErrors(std::vector<Error> errors) {
  std::vector<std::string> items;
  items.reserve(errors.size());
  for (const Error& e : errors) items.push_back(e.What());
  return Error::WithPayload(ListText(items), ErrorList{std::move(errors)});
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
    // The text ends in the C library's reason, not the sentinel's words, so DisplayText escapes it
    // whole.
    return Error::WithPayload(std::move(text), ErrnoPayload{errnum}, ErrNotExist());
  }
  return Error::WithPayload(std::move(text), ErrnoPayload{errnum});
}

int ErrnoOf(const Error& error) {
  const ErrnoPayload* payload = error.As<ErrnoPayload>();
  return payload != nullptr ? payload->value : 0;
}

const Error& ErrNotExist() {
  // Made once, on first use: a new object per call would have another node and Is would fail.
  static const Error error("file does not exist");
  return error;
}

const Error& ErrInvalid() {
  static const Error error("invalid argument");
  return error;
}

}  // namespace kelvane::base
