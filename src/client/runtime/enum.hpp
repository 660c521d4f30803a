#pragma once

// StringEnum: a text type with a fixed, ordered list of allowed values. Any text can be held,
// set and written; only UnmarshalJSON and IsValid compare it with the list (exactly, letter case
// significant). Generated enumerations derive from it:
//
//   class CloudProvider : public runtime::StringEnum<CloudProvider> {
//    public:
//     using StringEnum::StringEnum;
//     static constexpr std::string_view kEnumName = "CloudProvider";
//     static constexpr std::array<std::string_view, 4> kAllowedValues{"aws", "gcp", "azure",
//                                                                     "civo"};
//   };

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace kelvane::client::runtime {

// The message of a value outside the list: "<text> is not a valid <Enum>".
Error InvalidEnumValue(std::string_view text, std::string_view enum_name);
// The text of a JSON string (JSON null reads as the empty text); the JSON reader's error for
// anything else.
Result<std::string> ReadJsonEnumText(std::string_view json);

// The text every enumeration holds, where the codec reads and writes it whatever the
// enumeration (codec.cpp).
class EnumText {
 protected:
  EnumText() = default;
  explicit EnumText(std::string value) : value_(std::move(value)) {}

  std::string value_;

 private:
  friend struct EnumTextAccess;
};

// The text of the enumeration at `value` (of any generated enumeration: they all are an EnumText
// and nothing more).
struct EnumTextAccess {
  static std::string& Text(void* value) { return static_cast<EnumText*>(value)->value_; }
  static const std::string& Text(const void* value) {
    return static_cast<const EnumText*>(value)->value_;
  }
};

template <typename Derived>
class StringEnum : public EnumText {
 public:
  StringEnum() = default;
  StringEnum(std::string value) : EnumText(std::move(value)) {}         // NOLINT: texts convert
  StringEnum(std::string_view value) : EnumText(std::string(value)) {}  // NOLINT
  StringEnum(const char* value) : EnumText(std::string(value)) {}       // NOLINT

  const std::string& Value() const { return value_; }
  operator std::string_view() const { return value_; }  // NOLINT

  bool IsValid() const { return IsAllowed(value_); }
  // A new optional holder with a copy of the value, for an optional property.
  std::optional<Derived> Ptr() const { return static_cast<const Derived&>(*this); }

  Result<void> UnmarshalJSON(std::string_view json) {
    KELVANE_TRY(std::string text, ReadJsonEnumText(json));
    if (!IsAllowed(text)) return std::unexpected(InvalidEnumValue(text, Derived::kEnumName));
    value_ = std::move(text);
    return {};
  }
  Result<std::string> MarshalJSON() const;

  static bool IsAllowed(std::string_view text) {
    for (std::string_view allowed : Derived::kAllowedValues) {
      if (allowed == text) return true;
    }
    return false;
  }

  // The value for `text` when it is allowed; else "invalid value '<text>' for <Enum>: valid
  // values are [a b c]".
  static Result<Derived> FromValue(std::string_view text) {
    if (IsAllowed(text)) return Derived(text);
    std::vector<std::string> values(Derived::kAllowedValues.begin(), Derived::kAllowedValues.end());
    return Fail("invalid value '{}' for {}: valid values are {}", text, Derived::kEnumName,
                base::FormatList(values));
  }

  friend bool operator==(const StringEnum& a, const StringEnum& b) { return a.value_ == b.value_; }
  friend bool operator==(const StringEnum& a, std::string_view b) { return a.value_ == b; }
};

std::string QuoteJsonText(std::string_view text);

template <typename Derived>
Result<std::string> StringEnum<Derived>::MarshalJSON() const {
  return QuoteJsonText(value_);
}

}  // namespace kelvane::client::runtime
