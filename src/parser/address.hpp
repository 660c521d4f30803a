#pragma once

// Block types and block addresses of a Terraform configuration.
//
// TFBlockType names the type word of a top-level block. Nine words are known ("terraform",
// "provider", "variable", "locals", "output", "resource", "data", "module", "moved"); a block
// that cannot be classified keeps the word it was written with, so a TFBlockType may hold any
// word and Valid() tells the two apart.
//
// HCLBlockAddress names one top-level block: its type word and labels joined by "." (a
// provider's alias appended, a local value as "locals.KEY"). It is the key of every map that
// carries per-block results between the parser, the analyzer, the transformer and the
// importers. Addresses compare byte for byte and are never normalised; two blocks may share
// one. All operations are pure and return new values.

#include <compare>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"

namespace kelvane::parser {

inline constexpr std::string_view kTerraformBlockType = "terraform";
inline constexpr std::string_view kProviderBlockType = "provider";
inline constexpr std::string_view kVariableBlockType = "variable";
inline constexpr std::string_view kLocalsBlockType = "locals";
inline constexpr std::string_view kOutputBlockType = "output";
inline constexpr std::string_view kResourceBlockType = "resource";
inline constexpr std::string_view kDataBlockType = "data";
inline constexpr std::string_view kModuleBlockType = "module";
inline constexpr std::string_view kMovedBlockType = "moved";

class TFBlockType {
 public:
  TFBlockType() = default;
  // Any word: a block kept as unclassified carries the word as written.
  explicit TFBlockType(std::string word) : word_(std::move(word)) {}

  const std::string& String() const { return word_; }
  // True for one of the nine known block types (letter case counts).
  bool Valid() const;

  friend bool operator==(const TFBlockType&, const TFBlockType&) = default;
  friend auto operator<=>(const TFBlockType&, const TFBlockType&) = default;
  friend bool operator==(const TFBlockType& t, std::string_view word) { return t.word_ == word; }

 private:
  std::string word_;
};

// The type for a known word, or the error "invalid TF block type".
Result<TFBlockType> NewTFBlockType(std::string_view word);

class HCLBlockAddress {
 public:
  HCLBlockAddress() = default;
  explicit HCLBlockAddress(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }
  bool Empty() const { return text_.empty(); }

  // The text split at every "."; the empty address gives one empty part.
  std::vector<std::string> Parts() const;
  // `other` when this is empty, this when `other` is empty, else "this.other".
  HCLBlockAddress Merge(const HCLBlockAddress& other) const;
  // The text with every "." replaced by "_".
  std::string Identifier() const;

  struct TypeAndName {
    std::string type;
    std::string name;
  };
  struct ProviderNameAndAlias {
    std::string name;
    std::string alias;  // empty for "provider.NAME"
  };

  // Each As* matches the exact part count and first part (letter case counts).
  std::optional<std::string> AsVariableBlockAddress() const;           // variable.NAME
  std::optional<std::string> AsLocalBlockAddress() const;              // locals.KEY
  std::optional<std::string> AsOutputBlockAddress() const;             // output.NAME
  std::optional<std::string> AsModuleCallBlockAddress() const;         // module.NAME
  std::optional<TypeAndName> AsDataBlockAddress() const;               // data.TYPE.NAME
  std::optional<TypeAndName> AsResourceBlockAddress() const;           // resource.TYPE.NAME
  std::optional<ProviderNameAndAlias> AsProviderBlockAddress() const;  // provider.NAME[.ALIAS]

  bool IsVariableBlockAddress() const { return AsVariableBlockAddress().has_value(); }
  bool IsLocalBlockAddress() const { return AsLocalBlockAddress().has_value(); }
  bool IsOutputBlockAddress() const { return AsOutputBlockAddress().has_value(); }
  bool IsModuleCallBlockAddress() const { return AsModuleCallBlockAddress().has_value(); }
  bool IsDataBlockAddress() const { return AsDataBlockAddress().has_value(); }
  bool IsResourceBlockAddress() const { return AsResourceBlockAddress().has_value(); }
  bool IsProviderBlockAddress() const { return AsProviderBlockAddress().has_value(); }

  friend bool operator==(const HCLBlockAddress&, const HCLBlockAddress&) = default;
  friend auto operator<=>(const HCLBlockAddress&, const HCLBlockAddress&) = default;

 private:
  std::string text_;
};

// The parts joined by ".".
HCLBlockAddress NewHCLBlockAddress(std::initializer_list<std::string_view> parts);
HCLBlockAddress NewHCLBlockAddress(const std::vector<std::string>& parts);

HCLBlockAddress TFVariableBlockAddress(std::string_view name);
HCLBlockAddress TFLocalBlockAddress(std::string_view key);
HCLBlockAddress TFModuleCallBlockAddress(std::string_view name);
HCLBlockAddress TFDataBlockAddress(std::string_view type, std::string_view name);
HCLBlockAddress TFResourceBlockAddress(std::string_view type, std::string_view name);
// "provider.NAME", with ".ALIAS" appended when the alias is not empty.
HCLBlockAddress TFProviderBlockAddress(std::string_view name, std::string_view alias);

// The address of a block from its type word and labels: the word alone without labels, else
// the word and the labels joined by ".". Used for nested blocks (no alias rule here).
HCLBlockAddress HCLBlockAddressFromTypeAndLabels(std::string_view type,
                                                 const std::vector<std::string>& labels);

}  // namespace kelvane::parser

template <>
struct std::hash<kelvane::parser::HCLBlockAddress> {
  size_t operator()(const kelvane::parser::HCLBlockAddress& a) const noexcept {
    return std::hash<std::string>{}(a.String());
  }
};

template <>
struct fmt::formatter<kelvane::parser::HCLBlockAddress> : fmt::formatter<std::string_view> {
  auto format(const kelvane::parser::HCLBlockAddress& a, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(a.String(), ctx);
  }
};

template <>
struct fmt::formatter<kelvane::parser::TFBlockType> : fmt::formatter<std::string_view> {
  auto format(const kelvane::parser::TFBlockType& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.String(), ctx);
  }
};
