/*
 * Derives the names, address and reference text of each kind of block from its labels, body or
 * key. Constructors store the names once, and the reference methods join what was stored. These
 * methods are not virtual: a kind that needs its own version hides the base one, and TFHCLBlock
 * reaches it by visiting its variant. A call through a BaseTFHCLBlock reference gets the common
 * rule instead.
 */
#include "parser/blocks.hpp"

#include "base/strings.hpp"
#include "hcl/eval.hpp"

namespace kelvane::parser {

namespace {

// A missing label reads as the empty string: labels {"logs"} give "logs" at 0 and "" at 1. The
// fallback is static because the returned reference must outlive the call.
const std::string& LabelAt(const BaseTFHCLBlock& block, size_t index) {
  static const std::string kNone;
  const auto& labels = block.GetLabels();
  return index < labels.size() ? labels[index] : kNone;
}

}  // namespace

std::optional<std::string> ConstantStringAttribute(const hcl::Body& body, std::string_view name) {
  const hcl::Attribute* attribute = body.FindAttribute(name);
  // An absent attribute, one without an expression and a value that is not a constant string all
  // look the same to the caller.
  if (attribute == nullptr || !attribute->expr) return std::nullopt;
  return hcl::ConstantString(*attribute->expr);
}

HCLBlockAddress HCLBlockAddressFromHCLBlock(const hcl::Block& block) {
  return HCLBlockAddressFromTypeAndLabels(
      block.type(), std::vector<std::string>(block.labels().begin(), block.labels().end()));
}

HCLBlockAddress BaseTFHCLBlock::GetHCLBlockAddress() const {
  HCLBlockAddress address = HCLBlockAddressFromTypeAndLabels(type_.String(), labels_);
  // Serves blocks with the type word provider that are held as another kind, such as one with two
  // labels; ProviderHCLBlock has its own version. Labels {"aws"} with alias = "west" give
  // provider.aws.west.
  if (type_ == kProviderBlockType && syntax_.body) {
    std::optional<std::string> alias = ConstantStringAttribute(*syntax_.body, "alias");
    if (alias && !alias->empty()) address = HCLBlockAddress(address.String() + "." + *alias);
  }
  return address;
}

// The base is moved in first, so the labels have to be read from *this; the parameter has been
// moved from by then.
ResourceHCLBlock::ResourceHCLBlock(BaseTFHCLBlock base)
    : BaseTFHCLBlock(std::move(base)),
      resource_type_(LabelAt(*this, 0)),
      identifier_(LabelAt(*this, 1)) {}

std::string ResourceHCLBlock::GetBlockTFRef() const {
  return base::JoinStrings({resource_type_, identifier_}, ".");
}

DataHCLBlock::DataHCLBlock(BaseTFHCLBlock base)
    : BaseTFHCLBlock(std::move(base)),
      resource_type_(LabelAt(*this, 0)),
      identifier_(LabelAt(*this, 1)) {}

std::string DataHCLBlock::GetBlockTFRef() const {
  return base::JoinStrings({"data", resource_type_, identifier_}, ".");
}

// Starts with an empty object, not a null pointer, because GetConfiguration dereferences without a
// test.
ModuleCallHCLBlock::ModuleCallHCLBlock()
    : configuration_(std::make_shared<const nlohmann::json>(nlohmann::json::object())) {}

ModuleCallHCLBlock::ModuleCallHCLBlock(BaseTFHCLBlock base, nlohmann::json configuration,
                                       ModuleCallMeta meta)
    : BaseTFHCLBlock(std::move(base)),
      identifier_(LabelAt(*this, 0)),
      configuration_(std::make_shared<const nlohmann::json>(std::move(configuration))),
      meta_(std::move(meta)) {}

std::string ModuleCallHCLBlock::GetBlockTFRef() const {
  return base::JoinStrings({"module", identifier_}, ".");
}

ProviderHCLBlock::ProviderHCLBlock(BaseTFHCLBlock base)
    : BaseTFHCLBlock(std::move(base)), provider_name_(LabelAt(*this, 0)) {
  // A missing, non-constant or empty alias is stored as the empty string, which GetBlockTFRef
  // takes as no alias.
  if (SyntaxBlock().body) {
    alias_ = ConstantStringAttribute(*SyntaxBlock().body, "alias").value_or("");
  }
}

HCLBlockAddress ProviderHCLBlock::GetHCLBlockAddress() const {
  return TFProviderBlockAddress(provider_name_, alias_);
}

std::string ProviderHCLBlock::GetBlockTFRef() const {
  if (alias_.empty()) return provider_name_;
  return base::JoinStrings({provider_name_, alias_}, ".");
}

VariableHCLBlock::VariableHCLBlock(BaseTFHCLBlock base)
    : BaseTFHCLBlock(std::move(base)), variable_name_(LabelAt(*this, 0)) {}

std::string VariableHCLBlock::GetBlockTFRef() const {
  return base::JoinStrings({"var", variable_name_}, ".");
}

LocalHCLBlock::LocalHCLBlock(BaseTFHCLBlock base, std::string key, hcl::ExprPtr expr,
                             std::shared_ptr<const std::string> hcl)
    : BaseTFHCLBlock(std::move(base)),
      key_(std::move(key)),
      expr_(std::move(expr)),
      hcl_(std::move(hcl)) {}

// Values split from one locals block share its type word, so the key is what tells their addresses
// apart.
HCLBlockAddress LocalHCLBlock::GetHCLBlockAddress() const { return TFLocalBlockAddress(key_); }

std::string LocalHCLBlock::GetBlockTFRef() const { return base::JoinStrings({"local", key_}, "."); }

OutputHCLBlock::OutputHCLBlock(BaseTFHCLBlock base)
    : BaseTFHCLBlock(std::move(base)), output_name_(LabelAt(*this, 0)) {}

std::string OutputHCLBlock::GetBlockTFRef() const {
  return base::JoinStrings({"output", output_name_}, ".");
}

TerraformHCLBlock::TerraformHCLBlock(BaseTFHCLBlock base, TerraformBlockConfig config,
                                     std::shared_ptr<const std::string> hcl)
    : BaseTFHCLBlock(std::move(base)), config_(std::move(config)), hcl_(std::move(hcl)) {}

const std::string& TerraformHCLBlock::HCL() const {
  static const std::string kNone;
  return hcl_ ? *hcl_ : kNone;
}

// The result points into this vector, so adding or removing items can invalidate it.
const TerraformHCLBlock* TerraformHCLBlocks::RootBackendBlock() const {
  for (const TerraformHCLBlock& item : *this) {
    if (item.IsBlockBackend()) return &item;
  }
  return nullptr;
}

std::string TFHCLBlock::GetBlockTFRef() const {
  return std::visit([](const auto& block) { return block.GetBlockTFRef(); }, block_);
}

HCLBlockAddress TFHCLBlock::GetHCLBlockAddress() const {
  return std::visit([](const auto& block) { return block.GetHCLBlockAddress(); }, block_);
}

// The explicit return type gives every alternative the same reference type; a deduced one would
// return a different type by value for each kind, which std::visit rejects.
const BaseTFHCLBlock& TFHCLBlock::Base() const {
  return std::visit([](const auto& block) -> const BaseTFHCLBlock& { return block; }, block_);
}

std::optional<LocalModuleCall> AsModuleCall_Local_HCLBlock(const TFHCLBlock& block) {
  const auto* module = block.As<ModuleCallHCLBlock>();
  // The path test also guards the dereference below: a local module without an absolute path gives
  // nullopt.
  if (module == nullptr || !module->IsLocalPathModule() || !module->GetLocalAbsolutePath()) {
    return std::nullopt;
  }
  return LocalModuleCall{*module, *module->GetLocalAbsolutePath()};
}

}  // namespace kelvane::parser
