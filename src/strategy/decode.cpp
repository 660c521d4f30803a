// Decoding of the strategy document from the first JSON value of a text or a file.
//
// Decoding follows the reading rules of JSON records (base/json_doc.hpp): keys match fields as
// JsonKeyMatches says (the later of two matching keys wins), unknown keys are ignored, null
// leaves a text, boolean or record field unchanged and clears the assignments, two "assignments"
// objects add up, and a value of the wrong kind fails the decoding. The syntax of the whole
// first value is checked before any field is decoded, with the JSON reader's words; nothing
// after it is read.

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs.hpp"
#include "base/json_doc.hpp"
#include "base/read_file.hpp"
#include "strategy/import_strategy.hpp"

namespace kelvane::strategy {
namespace {

using base::JsonKeyMatches;
using base::JsonKind;
using base::JsonNode;

Error TypeError(JsonNode value, std::string_view field, std::string_view type) {
  return MakeError("json: cannot unmarshal {} into field {} of type {}",
                   base::JsonKindWord(value.Kind()), field, type);
}

Result<void> DecodeText(JsonNode value, std::string_view field, std::string& out) {
  if (value.IsNull()) return {};
  if (value.Kind() != JsonKind::kString) return Fail(TypeError(value, field, "string"));
  out = value.String();
  return {};
}

Result<void> DecodeBool(JsonNode value, std::string_view field, bool& out) {
  if (value.IsNull()) return {};
  if (value.Kind() != JsonKind::kTrue && value.Kind() != JsonKind::kFalse) {
    return Fail(TypeError(value, field, "bool"));
  }
  out = value.Kind() == JsonKind::kTrue;
  return {};
}

Result<void> DecodeAssignment(JsonNode value, std::string_view field, Assignment& out) {
  if (value.IsNull()) return {};
  if (!value.IsObject()) return Fail(TypeError(value, field, "Assignment"));
  for (auto [key, member] : value.Members()) {
    if (JsonKeyMatches(key.String(), "root")) {
      KELVANE_CHECK(DecodeBool(member, "Assignment.root", out.Root));
    }
  }
  return {};
}

Result<void> DecodeAssignments(JsonNode value, std::optional<Assignments>& out) {
  constexpr std::string_view kField = "ImportStrategy.assignments";
  if (value.IsNull()) {
    out.reset();
    return {};
  }
  if (!value.IsObject()) return Fail(TypeError(value, kField, "map[string]Assignment"));
  if (!out) out.emplace();
  for (auto [key, member] : value.Members()) {
    Assignment assignment;
    KELVANE_CHECK(DecodeAssignment(member, kField, assignment));
    (*out)[parser::HCLBlockAddress(key.String())] = assignment;
  }
  return {};
}

Result<void> DecodeRootBackend(JsonNode value, RootBackend& out) {
  if (value.IsNull()) return {};
  if (!value.IsObject()) {
    return Fail(TypeError(value, "ImportStrategy.root_backend", "RootBackend"));
  }
  for (auto [key, member] : value.Members()) {
    if (JsonKeyMatches(key.String(), "env")) {
      KELVANE_CHECK(DecodeText(member, "RootBackend.env", out.Env));
    }
  }
  return {};
}

Result<ImportStrategy> DecodeDocument(JsonNode root) {
  ImportStrategy strategy;
  if (root.IsNull()) return strategy;
  if (!root.IsObject()) {
    return Fail("json: cannot unmarshal {} into value of type ImportStrategy",
                base::JsonKindWord(root.Kind()));
  }
  for (auto [key_node, member] : root.Members()) {
    const std::string key = key_node.String();
    if (JsonKeyMatches(key, "version")) {
      KELVANE_CHECK(DecodeText(member, "ImportStrategy.version", strategy.Version));
    } else if (JsonKeyMatches(key, "name")) {
      KELVANE_CHECK(DecodeText(member, "ImportStrategy.name", strategy.Name));
    } else if (JsonKeyMatches(key, "assignments")) {
      KELVANE_CHECK(DecodeAssignments(member, strategy.Assignments));
    } else if (JsonKeyMatches(key, "root_backend")) {
      KELVANE_CHECK(DecodeRootBackend(member, strategy.RootBackend));
    }
  }
  return strategy;
}

// The bytes of the open file up to the end of its first JSON value (or to its end): read in
// pieces that double in size, each time until what was read holds the value whole, so that what
// follows it, however large, is never read.
Result<std::string> ReadThroughFirstValue(int fd, std::string_view path) {
  static const Error kWhole("the first value is whole");
  std::string text;
  size_t next_check = 64 * 1024;
  auto read = base::ReadChunks(fd, path, [&](std::string_view chunk) -> Result<void> {
    text += chunk;
    if (text.size() < next_check) return {};
    next_check = text.size() * 2;
    size_t end = 0;
    (void)base::JsonDoc::ParseFirst(text, &end);
    // The value, or the syntax error that ends it, lies before the end of what was read.
    if (end < text.size()) return Fail(kWhole);
    return {};
  });
  if (!read && !read.error().Is(kWhole)) return Fail(std::move(read).error());
  return text;
}

}  // namespace

Result<ImportStrategy> DecodeStrategy(std::string_view text) {
  KELVANE_TRY(const base::JsonDoc doc, base::JsonDoc::ParseFirst(text));
  return DecodeDocument(doc.Root());
}

Result<ImportStrategy> NewStrategyFromFile(const Context&, const std::string& path) {
  auto status = base::Stat(path);
  if (!status) return FailWrap(status.error(), "failed to stat strategy file");
  if (status->is_dir) return Fail("strategy file path is a directory");

  // A FIFO or a device in its place is refused, not waited on.
  auto fd = base::OpenRegularFile(path);
  if (!fd) return FailWrap(fd.error(), "failed to open strategy file");
  auto text = ReadThroughFirstValue(*fd, path);
  ::close(*fd);  // the file was only read: a failing close loses nothing
  if (!text) return FailWrap(text.error(), "failed to decode strategy file");
  auto strategy = DecodeStrategy(*text);
  if (!strategy) return FailWrap(strategy.error(), "failed to decode strategy file");
  return strategy;
}

}  // namespace kelvane::strategy
