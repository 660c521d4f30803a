// Decoding of the strategy document from the first JSON value of a text or a file.
//
// Decoding follows the usual rules of JSON-to-record decoding: keys match fields without regard
// to letter case (the later of two matching keys wins), unknown keys are ignored, null leaves a
// text, boolean or record field unchanged and clears the assignments, two "assignments" objects
// add up, and a value of the wrong kind fails the decoding. The syntax of the whole first value
// is checked before any field is decoded; nothing after it is read.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/read_file.hpp"
#include "strategy/import_strategy.hpp"

namespace kelvane::strategy {
namespace {

// Deeper documents are refused rather than risking the stack on hostile input.
constexpr size_t kMaxDepth = 10000;

// A JSON value as written: object members keep their order and duplicates. Array items and
// number values are not kept: no field of the document takes them.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  // An object member; a type of its own, as a pair could only be made of a complete Node.
  struct Member;
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;
  std::vector<Member> members;
};

struct Node::Member {
  std::string name;
  Node value;
};

std::string_view KindName(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::kNull:
      return "null";
    case Node::Kind::kBool:
      return "bool";
    case Node::Kind::kNumber:
      return "number";
    case Node::Kind::kString:
      return "string";
    case Node::Kind::kArray:
      return "array";
    case Node::Kind::kObject:
      return "object";
  }
  return "value";
}

// Builds the Node of the first value from the parser's events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node& Root() { return root_; }
  const std::string& ErrorText() const { return error_; }

  bool null() override { return Put(Node{}); }
  bool boolean(bool value) override { return Put(Node{Node::Kind::kBool, value, {}, {}}); }
  bool number_integer(number_integer_t) override { return Put(Number()); }
  bool number_unsigned(number_unsigned_t) override { return Put(Number()); }
  bool number_float(number_float_t, const string_t&) override { return Put(Number()); }
  bool string(string_t& value) override {
    return Put(Node{Node::Kind::kString, false, std::move(value), {}});
  }
  bool binary(binary_t&) override { return Put(Node{Node::Kind::kArray, false, {}, {}}); }

  bool start_object(std::size_t) override { return Open(Node{Node::Kind::kObject, false, {}, {}}); }
  bool key(string_t& name) override {
    open_.back()->members.push_back({std::move(name), Node{}});
    return true;
  }
  bool end_object() override { return Close(); }

  bool start_array(std::size_t) override { return Open(Node{Node::Kind::kArray, false, {}, {}}); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = StripExceptionId(ex.what());
    return false;
  }

 private:
  static Node Number() { return Node{Node::Kind::kNumber, false, {}, {}}; }

  // "[json.exception.parse_error.101] parse error at ..." without the bracketed identifier.
  static std::string StripExceptionId(std::string text) {
    if (text.starts_with('[')) {
      if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
  }

  // The slot for the next value: the root, an array item (dropped) or the last object member.
  Node* Slot() {
    if (open_.empty()) return &root_;
    Node* parent = open_.back();
    if (parent->kind == Node::Kind::kArray) return &scratch_;
    return &parent->members.back().value;
  }

  bool Put(Node value) {
    *Slot() = std::move(value);
    return true;
  }

  bool Open(Node value) {
    if (open_.size() >= kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    Node* slot = Slot();
    *slot = std::move(value);
    if (slot == &scratch_) {
      // Items of arrays are not kept; their nested values are still checked by the parser.
      ignored_.push_back(std::make_unique<Node>(std::move(scratch_)));
      slot = ignored_.back().get();
    }
    open_.push_back(slot);
    return true;
  }

  bool Close() {
    Node* closed = open_.back();
    open_.pop_back();
    if (!ignored_.empty() && closed == ignored_.back().get()) ignored_.pop_back();
    return true;
  }

  Node root_;
  Node scratch_;
  std::vector<Node*> open_;
  std::vector<std::unique_ptr<Node>> ignored_;
  std::string error_;
};

// Upper-cases a key the way field matching folds it; non-ASCII characters that fold onto no
// ASCII letter are kept (and so never match a field name).
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (key.substr(i).starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      out += 'S';
      ++i;
    } else if (key.substr(i).starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      out += 'K';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool KeyMatches(std::string_view key, std::string_view field) {
  return FoldKey(key) == FoldKey(field);
}

Error TypeError(const Node& value, std::string_view field, std::string_view type) {
  return MakeError("json: cannot unmarshal {} into field {} of type {}", KindName(value.kind),
                   field, type);
}

Result<void> DecodeText(const Node& value, std::string_view field, std::string& out) {
  if (value.kind == Node::Kind::kNull) return {};
  if (value.kind != Node::Kind::kString) return Fail(TypeError(value, field, "string"));
  out = value.text;
  return {};
}

Result<void> DecodeBool(const Node& value, std::string_view field, bool& out) {
  if (value.kind == Node::Kind::kNull) return {};
  if (value.kind != Node::Kind::kBool) return Fail(TypeError(value, field, "bool"));
  out = value.boolean;
  return {};
}

Result<void> DecodeAssignment(const Node& value, std::string_view field, Assignment& out) {
  if (value.kind == Node::Kind::kNull) return {};
  if (value.kind != Node::Kind::kObject) return Fail(TypeError(value, field, "Assignment"));
  for (const auto& [key, member] : value.members) {
    if (KeyMatches(key, "root")) KELVANE_CHECK(DecodeBool(member, "Assignment.root", out.Root));
  }
  return {};
}

Result<void> DecodeAssignments(const Node& value, std::optional<Assignments>& out) {
  constexpr std::string_view kField = "ImportStrategy.assignments";
  if (value.kind == Node::Kind::kNull) {
    out.reset();
    return {};
  }
  if (value.kind != Node::Kind::kObject) {
    return Fail(TypeError(value, kField, "map[string]Assignment"));
  }
  if (!out) out.emplace();
  for (const auto& [key, member] : value.members) {
    Assignment assignment;
    KELVANE_CHECK(DecodeAssignment(member, kField, assignment));
    (*out)[parser::HCLBlockAddress(key)] = assignment;
  }
  return {};
}

Result<void> DecodeRootBackend(const Node& value, RootBackend& out) {
  if (value.kind == Node::Kind::kNull) return {};
  if (value.kind != Node::Kind::kObject) {
    return Fail(TypeError(value, "ImportStrategy.root_backend", "RootBackend"));
  }
  for (const auto& [key, member] : value.members) {
    if (KeyMatches(key, "env")) KELVANE_CHECK(DecodeText(member, "RootBackend.env", out.Env));
  }
  return {};
}

Result<ImportStrategy> DecodeDocument(const Node& root) {
  ImportStrategy strategy;
  if (root.kind == Node::Kind::kNull) return strategy;
  if (root.kind != Node::Kind::kObject) {
    return Fail("json: cannot unmarshal {} into value of type ImportStrategy", KindName(root.kind));
  }
  for (const auto& [key, member] : root.members) {
    if (KeyMatches(key, "version")) {
      KELVANE_CHECK(DecodeText(member, "ImportStrategy.version", strategy.Version));
    } else if (KeyMatches(key, "name")) {
      KELVANE_CHECK(DecodeText(member, "ImportStrategy.name", strategy.Name));
    } else if (KeyMatches(key, "assignments")) {
      KELVANE_CHECK(DecodeAssignments(member, strategy.Assignments));
    } else if (KeyMatches(key, "root_backend")) {
      KELVANE_CHECK(DecodeRootBackend(member, strategy.RootBackend));
    }
  }
  return strategy;
}

// Parses the first JSON value of `input` (a text or a FILE*) into a Node.
template <typename Input>
Result<Node> ParseFirstValue(Input&& input) {
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(std::forward<Input>(input), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& ex) {
    return Fail("{}", ex.what());
  }
  if (!ok) return Fail("{}", builder.ErrorText().empty() ? "invalid JSON" : builder.ErrorText());
  return std::move(builder.Root());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<ImportStrategy> DecodeStrategy(std::string_view text) {
  KELVANE_TRY(Node root, ParseFirstValue(text));
  return DecodeDocument(root);
}

Result<ImportStrategy> NewStrategyFromFile(const Context&, const std::string& path) {
  auto status = base::Stat(path);
  if (!status) return FailWrap(status.error(), "failed to stat strategy file");
  if (status->is_dir) return Fail("strategy file path is a directory");

  // A FIFO or a device in its place is refused, not waited on.
  auto fd = base::OpenRegularFile(path);
  if (!fd) return FailWrap(fd.error(), "failed to open strategy file");
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(*fd, "rb"));
  if (!file) {
    const int err = errno;
    ::close(*fd);
    return FailWrap(base::ErrnoError("open", path, err), "failed to open strategy file");
  }

  // Streamed: only the first value is read, whatever follows it (or however large the file).
  auto root = ParseFirstValue(file.get());
  if (!root) return FailWrap(root.error(), "failed to decode strategy file");
  auto strategy = DecodeDocument(*root);
  if (!strategy) return FailWrap(strategy.error(), "failed to decode strategy file");
  // A close failure after a complete read loses nothing: the file was only read.
  return strategy;
}

}  // namespace kelvane::strategy
