/*
 * Checks the names allowed inside a terraform block against two fixed lists, one for attributes
 * and one for nested blocks. NewTerraformConfig picks the list from the config type string and
 * builds a TerraformBlockConfig only after the key has passed.
 */
#include "parser/terraform_config.hpp"

#include <array>

#include <fmt/format.h>

namespace kelvane::parser {

namespace {

// The order here is the order shown in error messages, as "[language experiments
// required_version]". A new name also needs a larger array size.
constexpr std::array<std::string_view, 3> kTerraformAttributeNames = {"language", "experiments",
                                                                      "required_version"};
constexpr std::array<std::string_view, 4> kTerraformNestedBlockTypes = {
    "backend", "provider_meta", "required_providers", "cloud"};

// Exact, case-sensitive comparison, so "Backend" does not match "backend".
template <size_t N>
bool Contains(const std::array<std::string_view, N>& set, std::string_view word) {
  for (std::string_view item : set) {
    if (item == word) return true;
  }
  return false;
}

// "[a b c]": the list as it appears in error messages.
template <size_t N>
std::string BracketedList(const std::array<std::string_view, N>& set) {
  return fmt::format("[{}]", fmt::join(set, " "));
}

}  // namespace

std::string_view ToString(TFConfigType type) {
  return type == TFConfigType::kAttribute ? kTFConfigTypeAttribute : kTFConfigTypeNestedBlock;
}

bool TerraformAttributeName::IsValid() const { return Contains(kTerraformAttributeNames, name_); }

bool TerraformNestedBlockType::IsValid() const {
  return Contains(kTerraformNestedBlockTypes, type_);
}

Result<TerraformAttributeName> NewTerraformAttributeName(std::string_view name) {
  // Built before it is checked because IsValid works on the stored name; an invalid object is
  // never returned.
  TerraformAttributeName result{std::string(name)};
  if (!result.IsValid()) {
    return Fail("invalid attribute '{}' for terraform block: valid values are {}", name,
                BracketedList(kTerraformAttributeNames));
  }
  return result;
}

Result<TerraformNestedBlockType> NewTerraformNestedBlockType(std::string_view type) {
  TerraformNestedBlockType result{std::string(type)};
  if (!result.IsValid()) {
    return Fail("invalid nested block type '{}' for terraform block: valid values are {}", type,
                BracketedList(kTerraformNestedBlockTypes));
  }
  return result;
}

// The key alone is not enough: the type must also say that it is a nested block.
bool TerraformBlockConfig::IsBlockBackend() const {
  return config_type_ == TFConfigType::kNestedBlock && key_ == "backend";
}

Result<TerraformBlockConfig> NewTerraformConfig(std::string_view key,
                                                std::string_view config_type) {
  if (config_type == kTFConfigTypeAttribute) {
    // Called for its check only. The new object is dropped and the key is stored as plain text
    // beside its type.
    KELVANE_CHECK(NewTerraformAttributeName(key));
    return TerraformBlockConfig(TFConfigType::kAttribute, std::string(key));
  }
  if (config_type == kTFConfigTypeNestedBlock) {
    KELVANE_CHECK(NewTerraformNestedBlockType(key));
    return TerraformBlockConfig(TFConfigType::kNestedBlock, std::string(key));
  }
  // Reached when the type string matches neither constant; the key is not looked at in that case.
  return Fail("invalid terraform config type: {}", config_type);
}

}  // namespace kelvane::parser
