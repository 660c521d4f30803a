#pragma once

// The items of a terraform block. A terraform block is split into one item per attribute and
// one per nested block; each item carries a TerraformBlockConfig naming what it is. Only the
// attribute names and nested block types Terraform accepts in a terraform block are allowed.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::parser {

// "attribute" or "nested_block".
enum class TFConfigType { kAttribute, kNestedBlock };

inline constexpr std::string_view kTFConfigTypeAttribute = "attribute";
inline constexpr std::string_view kTFConfigTypeNestedBlock = "nested_block";

std::string_view ToString(TFConfigType type);

// Valid names: "language", "experiments", "required_version".
class TerraformAttributeName {
 public:
  explicit TerraformAttributeName(std::string name) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }
  bool IsValid() const;

 private:
  std::string name_;
};

// Valid types: "backend", "provider_meta", "required_providers", "cloud".
class TerraformNestedBlockType {
 public:
  explicit TerraformNestedBlockType(std::string type) : type_(std::move(type)) {}
  const std::string& String() const { return type_; }
  bool IsValid() const;

 private:
  std::string type_;
};

// Fails with "invalid attribute '<name>' for terraform block: valid values are [language
// experiments required_version]".
Result<TerraformAttributeName> NewTerraformAttributeName(std::string_view name);
// Fails with "invalid nested block type '<type>' for terraform block: valid values are [backend
// provider_meta required_providers cloud]".
Result<TerraformNestedBlockType> NewTerraformNestedBlockType(std::string_view type);

class TerraformBlockConfig {
 public:
  TerraformBlockConfig() = default;
  TerraformBlockConfig(TFConfigType config_type, std::string key)
      : config_type_(config_type), key_(std::move(key)) {}

  TFConfigType ConfigType() const { return config_type_; }
  // The attribute's name, or the nested block's type word (labels are not part of it).
  const std::string& Key() const { return key_; }
  // A nested "backend" block; a "cloud" block is not a backend.
  bool IsBlockBackend() const;

  friend bool operator==(const TerraformBlockConfig&, const TerraformBlockConfig&) = default;

 private:
  TFConfigType config_type_ = TFConfigType::kAttribute;
  std::string key_;
};

// Checks the key against the set of its config type. The config type is text so that the
// error "invalid terraform config type: <type>" can be given for anything else.
Result<TerraformBlockConfig> NewTerraformConfig(std::string_view key, std::string_view config_type);

}  // namespace kelvane::parser
