#pragma once

// JsonDoc: a read-only view of one JSON text, checked whole when it is made (so a syntax error
// anywhere is reported before anything is decoded) and laid out as a flat tape of nodes that
// the readers of JSON records walk (the API client's codec, the strategy document, problems).
// Strings are decoded on demand, as encoding/json decodes them (invalid UTF-8 becomes U+FFFD);
// numbers keep their text. The text must outlive the document.
//
//   KELVANE_TRY(JsonDoc doc, JsonDoc::Parse(R"({"a": [1, "x"]})"));
//   for (auto [key, value] : doc.Root().Members()) ...

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvane::base {

enum class JsonKind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// The word encoding/json uses for a kind in its type errors: "null", "bool", "number",
// "string", "array", "object".
std::string_view JsonKindWord(JsonKind kind);

// Whether the key of a JSON object names the field `name` under the reading rules of JSON
// records: equal without regard to letter case, by Unicode simple case folding, so that the long
// s (U+017F) matches "s" and the Kelvin sign (U+212A) matches "k". Where several keys name one
// field, a reader takes the later one. `name` is the program's own name of a field: a character
// outside ASCII in it matches only itself.
bool JsonKeyMatches(std::string_view key, std::string_view name);

class JsonDoc;

class JsonNode {
 public:
  JsonNode() = default;
  JsonNode(const JsonDoc* doc, uint32_t index) : doc_(doc), index_(index) {}

  inline JsonKind Kind() const;
  bool IsNull() const { return Kind() == JsonKind::kNull; }
  bool IsObject() const { return Kind() == JsonKind::kObject; }
  bool IsArray() const { return Kind() == JsonKind::kArray; }

  // The token's text: a number's digits, a string's content between the quotes (escapes not
  // resolved), "true", "false", "null"; for a container its whole text.
  inline std::string_view Raw() const;
  // A string's decoded text.
  std::string String() const;
  void AppendString(std::string& out) const;
  // True when a string's content needs no decoding (Raw() is its text).
  inline bool IsPlainString() const;
  // A number written without fraction or exponent.
  inline bool IsIntegerNumber() const;
  // Whether this value, or any number inside it, lies beyond the range of a 64-bit float.
  inline bool HasOverflow() const;
  // The text of the first such number inside, for the error message.
  std::string_view FirstOverflow() const;

  // Elements of an array / members of an object, in order:
  //   for (JsonNode e : node.Elements()) ...   for (auto [key, value] : node.Members()) ...
  inline uint32_t Size() const;
  template <bool kMembers>
  class Range;
  Range<false> Elements() const;
  Range<true> Members() const;

  // The node after this one's subtree (its next sibling).
  inline JsonNode Next() const;

 private:
  friend class JsonDoc;
  const JsonDoc* doc_ = nullptr;
  uint32_t index_ = 0;
};

struct JsonMember {
  JsonNode key;
  JsonNode value;
};

class JsonDoc {
 public:
  // Checks `text` whole: errors read as encoding/json's ("unexpected end of JSON input",
  // "invalid character 'x' looking for beginning of value", ...).
  static Result<JsonDoc> Parse(std::string_view text);
  // The same for the first JSON value of `text` only: what follows it is not read. `end`, when
  // given, receives the offset where reading stopped: after the value, or at the syntax error
  // (the text's size when the text ended inside the value).
  static Result<JsonDoc> ParseFirst(std::string_view text, size_t* end = nullptr);

  JsonNode Root() const { return JsonNode(this, 0); }

  JsonDoc(JsonDoc&&) noexcept = default;
  JsonDoc& operator=(JsonDoc&&) noexcept = default;
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

 private:
  friend class JsonNode;
  friend class JsonParser;
  JsonDoc() = default;

  enum Flags : uint8_t {
    kEscaped = 1,   // string: holds a backslash or non-ASCII bytes
    kInteger = 2,   // number: no fraction or exponent
    kOverflow = 4,  // number beyond the 64-bit float range, or a container holding one
  };
  struct Entry {
    JsonKind kind;
    uint8_t flags;
    uint32_t next;   // index of the entry after this subtree
    uint32_t count;  // elements or members of a container
    uint32_t start;  // offset of the token text
    uint32_t length;
  };

  std::string_view text_;
  std::vector<Entry> tape_;
};

// The accessors every decoding step uses, inline.
inline JsonKind JsonNode::Kind() const { return doc_->tape_[index_].kind; }
inline std::string_view JsonNode::Raw() const {
  const auto& e = doc_->tape_[index_];
  return doc_->text_.substr(e.start, e.length);
}
inline bool JsonNode::IsPlainString() const {
  return (doc_->tape_[index_].flags & JsonDoc::kEscaped) == 0;
}
inline bool JsonNode::IsIntegerNumber() const {
  return (doc_->tape_[index_].flags & JsonDoc::kInteger) != 0;
}
inline bool JsonNode::HasOverflow() const {
  return (doc_->tape_[index_].flags & JsonDoc::kOverflow) != 0;
}
inline uint32_t JsonNode::Size() const { return doc_->tape_[index_].count; }
inline JsonNode JsonNode::Next() const { return JsonNode(doc_, doc_->tape_[index_].next); }

template <bool kMembers>
class JsonNode::Range {
 public:
  class Iterator {
   public:
    Iterator(const JsonDoc* doc, uint32_t index) : doc_(doc), index_(index) {}
    auto operator*() const {
      JsonNode first(doc_, index_);
      if constexpr (kMembers) {
        return JsonMember{first, first.Next()};
      } else {
        return first;
      }
    }
    Iterator& operator++() {
      JsonNode node = JsonNode(doc_, index_).Next();
      if constexpr (kMembers) node = node.Next();
      index_ = node.index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const JsonDoc* doc_;
    uint32_t index_;
  };
  Range(const JsonDoc* doc, uint32_t first, uint32_t end) : doc_(doc), first_(first), end_(end) {}
  Iterator begin() const { return Iterator(doc_, first_); }
  Iterator end() const { return Iterator(doc_, end_); }

 private:
  const JsonDoc* doc_;
  uint32_t first_;
  uint32_t end_;
};

}  // namespace kelvane::base
