#pragma once

// The block model: the top-level blocks of a parsed Terraform configuration.
//
// Every block is one of ten kinds: the nine known block types and the unclassified kind.
//
//   kind                   type word   own accessors                        made from
//   ResourceHCLBlock       "resource"  ResourceType(), Identifier()         resource with 2 labels
//   DataHCLBlock           "data"      ResourceType(), Identifier()         data with 2 labels
//   ModuleCallHCLBlock     "module"    Identifier(), GetConfiguration(),    module with 1 label
//                                      Meta() and its ModuleCallMeta ops
//   ProviderHCLBlock       "provider"  ProviderName(), Alias()              provider with 1 label
//   VariableHCLBlock       "variable"  VariableName()                       variable with 1 label
//   LocalHCLBlock          "locals"    Key(), Expr(), HCL()                 one attribute of a
//                                                                           locals block
//   OutputHCLBlock         "output"    OutputName()                         output with 1 label
//   TerraformHCLBlock      "terraform" ConfigType(), Key(), IsBlockBackend(), one attribute or one
//                                      HCL(), Config()                      nested block of a
//                                                                           terraform block
//   MovedHCLBlock          "moved"     -                                    moved, no labels
//   UnClassifiedHCLBlock   as written  -                                    any other type word,
//                                                                           or wrong label count
//
// All kinds derive from BaseTFHCLBlock: the syntax block (hcl::Block, whose body and
// expressions are shared by every copy), the parsed file that owns it (kept alive by every
// copy), the type word, the labels and the base name of the file that holds the block. Local values
// and terraform items carry the single block of a small synthetic text of their own (HCL() returns
// that text), so their ranges point into it.
//
// TFHCLBlock is a value that holds any one kind and answers the common operations:
//   GetBlockTFRef()        the text Terraform code refers to the block by ("aws_s3_bucket.logs",
//                          "data.aws_ami.base", "module.vpc", "aws.west", "var.region",
//                          "local.tags", "output.id"; empty for terraform, moved, unclassified)
//   GetBlockType()         the type word
//   GetHCLBlockAddress()   the address (see address.hpp), computed anew on every call
//   GetHCLSyntaxBlock()    a copy of the syntax block (SyntaxBlock() reads it in place)
//   GetLabels()            the labels as written
//   GetSourceFileName()    the base name of the file
// and As<K>() / AsHCLBlock<K>() test for one kind. Blocks never change after parsing.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "hcl/ast.hpp"
#include "parser/address.hpp"
#include "parser/module_call.hpp"
#include "parser/terraform_config.hpp"

namespace kelvane::parser {

// The address of a syntax block from its type word and labels (no alias rule): used for
// nested blocks.
HCLBlockAddress HCLBlockAddressFromHCLBlock(const hcl::Block& block);

// The alias rule: the attribute `name` of `body` evaluated as a constant without variables or
// functions counts only when that gives no diagnostics at all and a known, non-null string.
std::optional<std::string> ConstantStringAttribute(const hcl::Body& body, std::string_view name);

class BaseTFHCLBlock {
 public:
  BaseTFHCLBlock() = default;
  // `syntax` is a block of `file`'s tree.
  BaseTFHCLBlock(std::shared_ptr<const hcl::File> file, const hcl::Block& syntax, TFBlockType type,
                 std::vector<std::string> labels, std::string source_file_name)
      : file_(std::move(file)),
        syntax_(syntax),
        type_(std::move(type)),
        labels_(std::move(labels)),
        source_file_name_(std::move(source_file_name)) {}

  const TFBlockType& GetBlockType() const { return type_; }
  const std::vector<std::string>& GetLabels() const { return labels_; }
  const std::string& GetSourceFileName() const { return source_file_name_; }
  // The syntax block in place, and a copy of it whose own fields may be changed (body and
  // expressions stay shared). Both are valid while this block, or File(), lives.
  const hcl::Block& SyntaxBlock() const { return syntax_; }
  hcl::Block GetHCLSyntaxBlock() const { return syntax_; }
  // The parsed file that owns the syntax block's tree.
  const std::shared_ptr<const hcl::File>& File() const { return file_; }
  // From the type word to the closing brace (its bytes; lines and columns when resolved), and
  // the header (type word and labels).
  hcl::SourceRange Range() const { return syntax_.span(); }
  hcl::Range DefRange() const { return syntax_.DefRange(); }

  // The common address rule: the type word, then the labels, then (type word "provider") the
  // alias when the alias rule gives a non-empty text.
  HCLBlockAddress GetHCLBlockAddress() const;
  std::string GetBlockTFRef() const { return {}; }

 private:
  std::shared_ptr<const hcl::File> file_;
  hcl::Block syntax_;
  TFBlockType type_;
  std::vector<std::string> labels_;
  std::string source_file_name_;
};

class ResourceHCLBlock : public BaseTFHCLBlock {
 public:
  ResourceHCLBlock() = default;
  explicit ResourceHCLBlock(BaseTFHCLBlock base);
  const std::string& ResourceType() const { return resource_type_; }
  const std::string& Identifier() const { return identifier_; }
  std::string GetBlockTFRef() const;  // TYPE.NAME

 private:
  std::string resource_type_;
  std::string identifier_;
};

class DataHCLBlock : public BaseTFHCLBlock {
 public:
  DataHCLBlock() = default;
  explicit DataHCLBlock(BaseTFHCLBlock base);
  const std::string& ResourceType() const { return resource_type_; }
  const std::string& Identifier() const { return identifier_; }
  std::string GetBlockTFRef() const;  // data.TYPE.NAME

 private:
  std::string resource_type_;
  std::string identifier_;
};

class ModuleCallHCLBlock : public BaseTFHCLBlock {
 public:
  ModuleCallHCLBlock();
  // `configuration` is the module's inputs in the HCL-to-JSON value form (an object), without
  // "source" and "version".
  ModuleCallHCLBlock(BaseTFHCLBlock base, nlohmann::json configuration, ModuleCallMeta meta);

  const std::string& Identifier() const { return identifier_; }
  // The inputs, shared by every copy of the block.
  const nlohmann::json& GetConfiguration() const { return *configuration_; }
  const ModuleCallMeta& Meta() const { return meta_; }
  const TFModuleSource& ModuleSource() const { return meta_.ModuleSource(); }
  const std::string& Source() const { return meta_.Source(); }
  const std::optional<std::string>& Version() const { return meta_.Version(); }
  ModuleCallType Type() const { return meta_.Type(); }
  bool IsLocalPathModule() const { return meta_.IsLocalPathModule(); }
  bool IsRemoteModule() const { return meta_.IsRemoteModule(); }
  const std::optional<std::string>& GetLocalAbsolutePath() const {
    return meta_.GetLocalAbsolutePath();
  }
  // Source, or "Source@Version".
  std::string String() const { return meta_.String(); }
  std::string GetBlockTFRef() const;  // module.NAME

 private:
  std::string identifier_;
  std::shared_ptr<const nlohmann::json> configuration_;
  ModuleCallMeta meta_;
};

class ProviderHCLBlock : public BaseTFHCLBlock {
 public:
  ProviderHCLBlock() = default;
  // The alias comes from the body by the alias rule.
  explicit ProviderHCLBlock(BaseTFHCLBlock base);
  const std::string& ProviderName() const { return provider_name_; }
  const std::string& Alias() const { return alias_; }  // empty when there is none
  HCLBlockAddress GetHCLBlockAddress() const;          // provider.NAME[.ALIAS]
  std::string GetBlockTFRef() const;                   // NAME or NAME.ALIAS

 private:
  std::string provider_name_;
  std::string alias_;
};

class VariableHCLBlock : public BaseTFHCLBlock {
 public:
  VariableHCLBlock() = default;
  explicit VariableHCLBlock(BaseTFHCLBlock base);
  const std::string& VariableName() const { return variable_name_; }
  std::string GetBlockTFRef() const;  // var.NAME

 private:
  std::string variable_name_;
};

class LocalHCLBlock : public BaseTFHCLBlock {
 public:
  LocalHCLBlock() = default;
  // `base` holds the single block of the synthetic text `hcl`; `expr` is its attribute (in the
  // tree of base's file).
  LocalHCLBlock(BaseTFHCLBlock base, std::string key, hcl::ExprPtr expr,
                std::shared_ptr<const std::string> hcl);
  const std::string& Key() const { return key_; }
  const hcl::ExprPtr& Expr() const { return expr_; }
  // The synthetic one-value text: "locals {\n  KEY = EXPR\n}\n".
  const std::string& HCL() const { return *hcl_; }
  HCLBlockAddress GetHCLBlockAddress() const;  // locals.KEY, whatever the labels
  std::string GetBlockTFRef() const;           // local.KEY

 private:
  std::string key_;
  hcl::ExprPtr expr_ = nullptr;
  std::shared_ptr<const std::string> hcl_;
};

class OutputHCLBlock : public BaseTFHCLBlock {
 public:
  OutputHCLBlock() = default;
  explicit OutputHCLBlock(BaseTFHCLBlock base);
  const std::string& OutputName() const { return output_name_; }
  std::string GetBlockTFRef() const;  // output.NAME

 private:
  std::string output_name_;
};

class TerraformHCLBlock : public BaseTFHCLBlock {
 public:
  TerraformHCLBlock() = default;
  // `base` holds the single block of the synthetic text `hcl`.
  TerraformHCLBlock(BaseTFHCLBlock base, TerraformBlockConfig config,
                    std::shared_ptr<const std::string> hcl);
  const TerraformBlockConfig& Config() const { return config_; }
  TFConfigType ConfigType() const { return config_.ConfigType(); }
  const std::string& Key() const { return config_.Key(); }
  bool IsBlockBackend() const { return config_.IsBlockBackend(); }
  // The synthetic one-item text: "terraform {\n  ITEM\n}\n".
  const std::string& HCL() const;

 private:
  TerraformBlockConfig config_;
  std::shared_ptr<const std::string> hcl_;
};

class MovedHCLBlock : public BaseTFHCLBlock {
 public:
  MovedHCLBlock() = default;
  explicit MovedHCLBlock(BaseTFHCLBlock base) : BaseTFHCLBlock(std::move(base)) {}
};

class UnClassifiedHCLBlock : public BaseTFHCLBlock {
 public:
  UnClassifiedHCLBlock() = default;
  explicit UnClassifiedHCLBlock(BaseTFHCLBlock base) : BaseTFHCLBlock(std::move(base)) {}
};

// The lists of the store, one per kind, in stored order.
using ResourceHCLBlocks = std::vector<ResourceHCLBlock>;
using DataHCLBlocks = std::vector<DataHCLBlock>;
using ModuleCallHCLBlocks = std::vector<ModuleCallHCLBlock>;
using ProviderHCLBlocks = std::vector<ProviderHCLBlock>;
using VariableHCLBlocks = std::vector<VariableHCLBlock>;
using LocalHCLBlocks = std::vector<LocalHCLBlock>;
using OutputHCLBlocks = std::vector<OutputHCLBlock>;
using MovedHCLBlocks = std::vector<MovedHCLBlock>;
using UnClassifiedHCLBlocks = std::vector<UnClassifiedHCLBlock>;

class TerraformHCLBlocks : public std::vector<TerraformHCLBlock> {
 public:
  using std::vector<TerraformHCLBlock>::vector;
  // The first item that is a backend nested block ("cloud" is not); nullptr when none.
  const TerraformHCLBlock* RootBackendBlock() const;
};

class TFHCLBlock {
 public:
  // In the store's kind order.
  using Kind = std::variant<UnClassifiedHCLBlock, ResourceHCLBlock, DataHCLBlock,
                            ModuleCallHCLBlock, ProviderHCLBlock, VariableHCLBlock, LocalHCLBlock,
                            OutputHCLBlock, TerraformHCLBlock, MovedHCLBlock>;

  template <typename K>
  requires std::is_constructible_v<Kind, K> TFHCLBlock(K block)
      : block_(std::move(block)) {}  // NOLINT: any kind converts implicitly

  std::string GetBlockTFRef() const;
  const TFBlockType& GetBlockType() const { return Base().GetBlockType(); }
  HCLBlockAddress GetHCLBlockAddress() const;
  hcl::Block GetHCLSyntaxBlock() const { return Base().GetHCLSyntaxBlock(); }
  const hcl::Block& SyntaxBlock() const { return Base().SyntaxBlock(); }
  const std::vector<std::string>& GetLabels() const { return Base().GetLabels(); }
  const std::string& GetSourceFileName() const { return Base().GetSourceFileName(); }
  const BaseTFHCLBlock& Base() const;

  // The block as kind K, or nullptr.
  template <typename K>
  const K* As() const {
    return std::get_if<K>(&block_);
  }
  template <typename K>
  bool Is() const {
    return std::holds_alternative<K>(block_);
  }
  const Kind& Variant() const { return block_; }

 private:
  Kind block_;
};

// The block as kind K (a copy), or nullopt.
template <typename K>
std::optional<K> AsHCLBlock(const TFHCLBlock& block) {
  if (const K* k = block.As<K>()) return *k;
  return std::nullopt;
}

inline std::optional<ModuleCallHCLBlock> AsModuleCallHCLBlock(const TFHCLBlock& block) {
  return AsHCLBlock<ModuleCallHCLBlock>(block);
}

struct LocalModuleCall {
  ModuleCallHCLBlock block;
  std::string absolute_path;
};

// A module call of type "local_path" with its absolute directory; nullopt for anything else.
std::optional<LocalModuleCall> AsModuleCall_Local_HCLBlock(const TFHCLBlock& block);

}  // namespace kelvane::parser
