/*
 * Builds, splits and classifies dotted block addresses, and checks block type words against a
 * fixed list. Construction joins the type word and labels with "."; the As* methods go the other
 * way, splitting with Parts() and accepting only an exact part count and first word. Nothing
 * escapes a "." inside a name, so such a name adds parts and the address may no longer match its
 * kind.
 */
#include "parser/address.hpp"

#include <array>

#include "base/strings.hpp"

namespace kelvane::parser {

namespace {

// The size has to match the list: an unfilled slot would be an empty string_view, and Valid()
// would then accept the empty word.
constexpr std::array<std::string_view, 9> kValidBlockTypes = {
    kTerraformBlockType, kProviderBlockType, kVariableBlockType, kLocalsBlockType, kOutputBlockType,
    kResourceBlockType,  kDataBlockType,     kModuleBlockType,   kMovedBlockType,
};

// The parts when there are exactly `count` of them and the first is `kind`.
std::optional<std::vector<std::string>> PartsOfKind(const HCLBlockAddress& address,
                                                    std::string_view kind, size_t count) {
  std::vector<std::string> parts = address.Parts();
  // parts[0] exists even for an empty address, since Parts() returns at least one element.
  // "module.a.b" has three parts, so it fails a count of 2 although its first word fits.
  if (parts.size() != count || parts[0] != kind) return std::nullopt;
  return parts;
}

}  // namespace

bool TFBlockType::Valid() const {
  for (std::string_view valid : kValidBlockTypes) {
    if (word_ == valid) return true;
  }
  return false;
}

// The word is wrapped first and then checked, so this function and Valid() cannot disagree on what
// is known.
Result<TFBlockType> NewTFBlockType(std::string_view word) {
  TFBlockType type{std::string(word)};
  if (!type.Valid()) return Fail("invalid TF block type");
  return type;
}

// A text with n dots gives n + 1 parts. For "a..b" the dots at 1 and 2 give "a" and "", and the
// rest from 3 gives "b".
std::vector<std::string> HCLBlockAddress::Parts() const {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text_.find('.', start);
    if (dot == std::string::npos) {
      parts.emplace_back(text_.substr(start));
      return parts;
    }
    parts.emplace_back(text_.substr(start, dot - start));
    // After a trailing dot `start` equals the text's length. That is still a valid substr position
    // and gives a final empty part, so "a." becomes "a" and "".
    start = dot + 1;
  }
}

// The two empty checks keep a stray "." from the start or end, which Parts() would turn into an
// extra empty part.
HCLBlockAddress HCLBlockAddress::Merge(const HCLBlockAddress& other) const {
  if (text_.empty()) return other;
  if (other.text_.empty()) return *this;
  return HCLBlockAddress(text_ + "." + other.text_);
}

// Not reversible and not unique: "a.b" and "a_b" both give "a_b".
std::string HCLBlockAddress::Identifier() const {
  std::string out = text_;
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

std::optional<std::string> HCLBlockAddress::AsVariableBlockAddress() const {
  auto parts = PartsOfKind(*this, kVariableBlockType, 2);
  if (!parts) return std::nullopt;
  return (*parts)[1];
}

std::optional<std::string> HCLBlockAddress::AsLocalBlockAddress() const {
  auto parts = PartsOfKind(*this, kLocalsBlockType, 2);
  if (!parts) return std::nullopt;
  return (*parts)[1];
}

std::optional<std::string> HCLBlockAddress::AsOutputBlockAddress() const {
  auto parts = PartsOfKind(*this, kOutputBlockType, 2);
  if (!parts) return std::nullopt;
  return (*parts)[1];
}

std::optional<std::string> HCLBlockAddress::AsModuleCallBlockAddress() const {
  auto parts = PartsOfKind(*this, kModuleBlockType, 2);
  if (!parts) return std::nullopt;
  return (*parts)[1];
}

std::optional<HCLBlockAddress::TypeAndName> HCLBlockAddress::AsDataBlockAddress() const {
  auto parts = PartsOfKind(*this, kDataBlockType, 3);
  if (!parts) return std::nullopt;
  return TypeAndName{(*parts)[1], (*parts)[2]};
}

std::optional<HCLBlockAddress::TypeAndName> HCLBlockAddress::AsResourceBlockAddress() const {
  auto parts = PartsOfKind(*this, kResourceBlockType, 3);
  if (!parts) return std::nullopt;
  return TypeAndName{(*parts)[1], (*parts)[2]};
}

std::optional<HCLBlockAddress::ProviderNameAndAlias> HCLBlockAddress::AsProviderBlockAddress()
    const {
  std::vector<std::string> parts = Parts();
  // Two part counts are allowed, so PartsOfKind does not fit. "provider.aws." has three parts, the
  // last one empty, and gives the same result as "provider.aws".
  if ((parts.size() != 2 && parts.size() != 3) || parts[0] != kProviderBlockType) {
    return std::nullopt;
  }
  return ProviderNameAndAlias{parts[1], parts.size() == 3 ? parts[2] : std::string()};
}

HCLBlockAddress NewHCLBlockAddress(std::initializer_list<std::string_view> parts) {
  return HCLBlockAddress(base::JoinStrings(parts, "."));
}

HCLBlockAddress NewHCLBlockAddress(const std::vector<std::string>& parts) {
  return HCLBlockAddress(base::JoinStrings(parts, "."));
}

HCLBlockAddress TFVariableBlockAddress(std::string_view name) {
  return NewHCLBlockAddress({kVariableBlockType, name});
}

HCLBlockAddress TFLocalBlockAddress(std::string_view key) {
  return NewHCLBlockAddress({kLocalsBlockType, key});
}

HCLBlockAddress TFModuleCallBlockAddress(std::string_view name) {
  return NewHCLBlockAddress({kModuleBlockType, name});
}

HCLBlockAddress TFDataBlockAddress(std::string_view type, std::string_view name) {
  return NewHCLBlockAddress({kDataBlockType, type, name});
}

HCLBlockAddress TFResourceBlockAddress(std::string_view type, std::string_view name) {
  return NewHCLBlockAddress({kResourceBlockType, type, name});
}

HCLBlockAddress TFProviderBlockAddress(std::string_view name, std::string_view alias) {
  // Joining an empty alias would leave a trailing dot, and the text would no longer equal
  // "provider.NAME" as a key.
  if (alias.empty()) return NewHCLBlockAddress({kProviderBlockType, name});
  return NewHCLBlockAddress({kProviderBlockType, name, alias});
}

// Labels are appended as they come: "backend" with {"s3"} gives "backend.s3", and an empty label
// still adds its dot.
HCLBlockAddress HCLBlockAddressFromTypeAndLabels(std::string_view type,
                                                 const std::vector<std::string>& labels) {
  std::string text(type);
  for (const std::string& label : labels) {
    text += '.';
    text += label;
  }
  return HCLBlockAddress(std::move(text));
}

}  // namespace kelvane::parser
