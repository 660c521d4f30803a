/*
 * Builds values inside a variant and reads them back by kind. The kind is the variant's index, so
 * the alternatives of Data must stay in the order of Kind. Numbers, lists and objects sit behind
 * shared pointers to const, which copies of a value share, while a string is copied along with its
 * value.
 */
#include "hcl/value.hpp"

namespace kelvane::hcl {

Value Value::Unknown() { return Value(std::in_place, std::in_place_type<UnknownTag>); }
Value Value::Bool(bool b) { return Value(std::in_place, std::in_place_type<bool>, b); }
Value Value::FromNumber(Number n) {
  return Value(std::in_place, std::make_shared<const Number>(std::move(n)));
}
bool Value::HoldsAllocation() const {
  switch (kind()) {
    case Kind::kNull:
    case Kind::kUnknown:
    case Kind::kBool:
      return false;
    case Kind::kString: {
      // A short string keeps its characters inside the string object itself.
      const std::string& s = std::get<std::string>(data_);
      const auto* object = reinterpret_cast<const char*>(&s);
      // Characters outside the string object's own bytes are in a separate buffer.
      return !(s.data() >= object && s.data() < object + sizeof s);
    }
    default:
      return true;
  }
}

Value Value::String(std::string&& s) {
  return Value(std::in_place, std::in_place_type<std::string>, std::move(s));
}
Value Value::String(const std::string& s) {
  return Value(std::in_place, std::in_place_type<std::string>, s);
}
Value Value::FromList(List items) {
  return Value(std::in_place, std::make_shared<const List>(std::move(items)));
}
Value Value::FromObject(Object attrs) {
  return Value(std::in_place, std::make_shared<const Object>(std::move(attrs)));
}

// The reference stays valid only while some Value still shares this list. Another kind makes
// std::get throw.
const Value::List& Value::AsList() const { return *std::get<std::shared_ptr<const List>>(data_); }

const Value::Object& Value::AsObject() const {
  return *std::get<std::shared_ptr<const Object>>(data_);
}

// Recurses into elements and stops at the first unknown: a list holding a list with one unknown
// gives false. Null counts as known, and so does an empty list or object.
bool Value::IsWhollyKnown() const {
  switch (kind()) {
    case Kind::kUnknown:
      return false;
    case Kind::kList:
      for (const Value& v : AsList()) {
        if (!v.IsWhollyKnown()) return false;
      }
      return true;
    case Kind::kObject:
      for (const auto& [k, v] : AsObject()) {
        if (!v.IsWhollyKnown()) return false;
      }
      return true;
    default:
      return true;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kList:
      // Comparing `data_` here would compare the pointers, and two equal lists built separately
      // would differ.
      return a.AsList() == b.AsList();
    case Value::Kind::kObject:
      return a.AsObject() == b.AsObject();
    case Value::Kind::kNumber:
      return a.AsNumber() == b.AsNumber();
    default:
      // The remaining kinds keep their content in the variant itself, so its own comparison is
      // enough.
      return a.data_ == b.data_;
  }
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kUnknown:
      return "unknown";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kObject:
      return "object";
  }
  // Reached only by a value that is no enumerator, since each kind returns above.
  return "unknown";
}

}  // namespace kelvane::hcl
