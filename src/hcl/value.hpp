#pragma once

// Value: the dynamic value type of the HCL layer. A value is null, unknown, a bool, an exact
// Number, a string, a list (ordered; HCL lists and tuples) or an object (string keys in byte
// order; HCL maps and objects). Values are immutable; lists and objects share their elements, so
// copies are cheap.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hcl/number.hpp"

namespace kelvane::hcl {

class Value {
 public:
  enum class Kind : unsigned char { kNull, kUnknown, kBool, kNumber, kString, kList, kObject };
  using List = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Unknown();
  static Value Bool(bool b);
  static Value FromNumber(Number n);
  static Value String(std::string&& s);
  static Value String(const std::string& s);
  static Value FromList(List items);
  static Value FromObject(Object attrs);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsKnown() const { return kind() != Kind::kUnknown; }
  // True when this value and every element inside it is known.
  bool IsWhollyKnown() const;
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors; each requires the matching kind.
  bool AsBool() const { return std::get<bool>(data_); }
  const Number& AsNumber() const { return *std::get<std::shared_ptr<const Number>>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }
  const List& AsList() const;
  const Object& AsObject() const;

  // True when the value holds memory of its own (a number, list or object, or a string too long
  // to be stored inside the value): only then does destroying it do anything.
  bool HoldsAllocation() const;

  // Structural equality (unknown equals unknown here: this compares representations, it is not
  // HCL's == operator).
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct UnknownTag {
    friend bool operator==(UnknownTag, UnknownTag) { return true; }
  };
  // Numbers are held through a pointer so that a Value stays small (40 bytes).
  using Data =
      std::variant<std::monostate, UnknownTag, bool, std::shared_ptr<const Number>, std::string,
                   std::shared_ptr<const List>, std::shared_ptr<const Object>>;
  // Builds the variant in place from `args`.
  template <typename... Args>
  explicit Value(std::in_place_t, Args&&... args) : data_(std::forward<Args>(args)...) {}
  Data data_;
};

// The name of a kind, for messages: "null", "unknown", "bool", "number", "string", "list",
// "object".
std::string_view KindName(Value::Kind kind);

}  // namespace kelvane::hcl
