#pragma once

// The analysed block graph: every top-level block of a configuration with what it refers to.
//
// Analyzer::AnalyzeHCLBlocks (analyzer.hpp) builds a TFHCLGraph; the transformer only reads it.
//
//   TFHCLGraph::Get(address)       the AnalyzedHCLBlock of a block address, or nullptr
//   TFHCLGraph::ForEach(visit)     every (address, analysed block), in address order
//
// An AnalyzedHCLBlock wraps the parsed block (GetBlockTFRef, GetBlockType, GetHCLBlockAddress,
// GetHCLSyntaxBlock, GetLabels, Block()) and holds every kind of reference in two forms:
//
//   list form (one entry per use)          map form (keyed by the referenced block's address)
//   VariableReferences()   VariableReference    VariableReferencesV2()    VariableReferenceV2
//   LocalReferences()      LocalReference       LocalReferencesV2()       LocalReferenceV2
//   ModuleCallReferences() ModuleCallReference  ModuleCallReferencesV2()  ModuleCallReferenceV2
//   ResourceReferences()   ResourceBlockReference ResourceBlockReferencesV2() ...V2
//   DataReferences()       DataBlockReference   DataBlockReferencesV2()   DataBlockReferenceV2
//   DependsOnReferences()  DependsOnReference   DependsOnReferencesV2()   DependsOnReferenceV2
//   ProviderReferences()   ProviderReference    ProviderReferencesV2()    ProviderReferenceV2
//   FileDependencies()     FileReference        (paths named by file functions)
//   FileFunctionCalls()    FileFunctionCall     (calls of file, filebase64, fileexists,
//                                                templatefile)
//   OutputDeclarations()   OutputDeclaration    OutputDeclarationsV2()    OutputDeclarationV2
//
// VariableReferences() holds one entry per variable; OutputDeclarations() sits on the block
// that is referred to (one entry per distinct reference text) and OutputDeclarationsV2() holds
// exactly one entry per block: "this" with the block's reference text.
//
// Module-call, data and resource references of the map form are read through
// IOtherBlockReference. Text replacement takes them in the two sorted orders:
//   IterIOtherBlockReferencesV2ForStringReplacement  modules, then data, then resources; within
//                                                    a kind the longer GetBlockTFRef() first
//   IterLocalReferencesV2ForStringReplacement        the longer "local.KEY" first
// Every Iter* operation calls its visitor once per item until the visitor returns false.
//
// FileReference and FileFunctionCall keep the source ranges of their paths and calls (hcl
// source ranges: file and byte offsets, which give lines and columns when resolved while the
// parsed files live).
//
// Records share the parsed blocks they name (BlockPtr); nothing here changes after analysis.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hcl/ast.hpp"
#include "hcl/pos.hpp"
#include "parser/address.hpp"
#include "parser/blocks.hpp"

namespace kelvane::analyzer {

using parser::HCLBlockAddress;

// A shared, read-only parsed block.
using BlockPtr = std::shared_ptr<const parser::TFHCLBlock>;

// The kind of block a module-call, data or resource reference names.
enum class OtherBlockReferenceType : int { kModule = 0, kData = 1, kResource = 2 };

// "module", "data", "resource"; "unknown" for any other value.
std::string_view ToString(OtherBlockReferenceType type);

// The five block operations of a referenced parsed block, for the map-form records.
class ReferencedBlock {
 public:
  explicit ReferencedBlock(BlockPtr block) : block_(std::move(block)) {}

  const parser::TFHCLBlock& ParserHCLBlock() const { return *block_; }
  const BlockPtr& ParserHCLBlockPtr() const { return block_; }
  std::string GetBlockTFRef() const { return block_->GetBlockTFRef(); }
  const parser::TFBlockType& GetBlockType() const { return block_->GetBlockType(); }
  HCLBlockAddress GetHCLBlockAddress() const { return block_->GetHCLBlockAddress(); }
  hcl::Block GetHCLSyntaxBlock() const { return block_->GetHCLSyntaxBlock(); }
  const std::vector<std::string>& GetLabels() const { return block_->GetLabels(); }

 private:
  BlockPtr block_;
};

// ---------------------------------------------------------------------------------------------
// Variables

struct VariableReferenceData {
  std::string attribute_address;             // e.g. resource.aws_instance.web.ami
  std::string variable_used;                 // the variable's name
  std::string variable_name_to_be_declared;  // the same name
};

struct VariableReference : VariableReferenceData {
  BlockPtr variable_hcl_block;
  const parser::VariableHCLBlock& VariableBlock() const;
};

class VariableReferenceV2 : public ReferencedBlock {
 public:
  using ReferencedBlock::ReferencedBlock;
  const parser::VariableHCLBlock& VariableBlock() const;
  const std::vector<VariableReferenceData>& RefencesData() const { return refences_data_; }
  std::vector<VariableReferenceData>& MutableRefencesData() { return refences_data_; }

 private:
  std::vector<VariableReferenceData> refences_data_;
};

// ---------------------------------------------------------------------------------------------
// Local values

struct LocalReferenceData {
  std::string attribute_address;
  std::string local_name;                    // the local value's key
  std::string local_value_to_be_passed;      // the whole reference as written: local.a.b[0]
  std::string variable_name_to_be_declared;  // the suggested variable name of the use
};

struct LocalReference : LocalReferenceData {
  BlockPtr local_hcl_block;
  const parser::LocalHCLBlock& LocalBlock() const;
  const std::string& SuggestedVariableName() const { return variable_name_to_be_declared; }
};

class LocalReferenceV2 : public ReferencedBlock {
 public:
  using ReferencedBlock::ReferencedBlock;
  const parser::LocalHCLBlock& LocalBlock() const;
  // SanitizeIdentifier of the address: locals.app_name gives locals_app_name.
  std::string SuggestedVariableName() const;
  const std::vector<LocalReferenceData>& RefencesData() const { return refences_data_; }
  std::vector<LocalReferenceData>& MutableRefencesData() { return refences_data_; }

 private:
  std::vector<LocalReferenceData> refences_data_;
};

// ---------------------------------------------------------------------------------------------
// Module calls, data sources and resources

// One use, map form.
struct OtherBlockReferenceData {
  HCLBlockAddress original_block_address;  // the top-level block the reference is written in
  std::string attribute_address;
  HCLBlockAddress parent_block_address;  // the block referred to
  std::string reference_name;            // the reference as written: aws_vpc.main.id
  std::string suggested_variable_name;   // the path name of the expression walk (names.hpp)
};

// One use, list form: also carries the block referred to.
struct OtherBlockReference : OtherBlockReferenceData {
  BlockPtr parent_hcl_block;
  OtherBlockReference BlockReferenceData() const { return *this; }
};

template <OtherBlockReferenceType K>
struct TypedOtherBlockReference : OtherBlockReference {
  static constexpr OtherBlockReferenceType BlockType() { return K; }
  const std::string& SuggestedVariableName() const { return suggested_variable_name; }
};
using ModuleCallReference = TypedOtherBlockReference<OtherBlockReferenceType::kModule>;
using DataBlockReference = TypedOtherBlockReference<OtherBlockReferenceType::kData>;
using ResourceBlockReference = TypedOtherBlockReference<OtherBlockReferenceType::kResource>;

struct OtherBlockReferenceDataset {
  std::vector<OtherBlockReferenceData> refences_data;
  const OtherBlockReferenceDataset& BlockReferenceData() const { return *this; }
  const std::vector<OtherBlockReferenceData>& RefencesData() const { return refences_data; }
};

// The map-form record of a referenced module call, data source or resource.
class IOtherBlockReference : public ReferencedBlock {
 public:
  using ReferencedBlock::ReferencedBlock;
  virtual ~IOtherBlockReference() = default;

  // The uses of the referenced block, in the order met.
  virtual const OtherBlockReferenceDataset& BlockReferenceData() const = 0;
  virtual OtherBlockReferenceType BlockType() const = 0;
  // SanitizeIdentifier of the referenced block's address: resource.aws_vpc.main gives
  // resource_aws_vpc_main, module.vpc gives module_vpc.
  std::string SuggestedVariableName() const;
};

template <OtherBlockReferenceType K, typename Block>
class TypedOtherBlockReferenceV2 final : public IOtherBlockReference {
 public:
  using IOtherBlockReference::IOtherBlockReference;

  const OtherBlockReferenceDataset& BlockReferenceData() const override { return dataset_; }
  OtherBlockReferenceType BlockType() const override { return K; }
  // The referenced block as its own kind.
  const Block& HCLBlock() const { return *ParserHCLBlock().template As<Block>(); }
  OtherBlockReferenceDataset& MutableDataset() { return dataset_; }

 private:
  OtherBlockReferenceDataset dataset_;
};
using ModuleCallReferenceV2 =
    TypedOtherBlockReferenceV2<OtherBlockReferenceType::kModule, parser::ModuleCallHCLBlock>;
using DataBlockReferenceV2 =
    TypedOtherBlockReferenceV2<OtherBlockReferenceType::kData, parser::DataHCLBlock>;
using ResourceBlockReferenceV2 =
    TypedOtherBlockReferenceV2<OtherBlockReferenceType::kResource, parser::ResourceHCLBlock>;

// ---------------------------------------------------------------------------------------------
// depends_on, providers, files, outputs

struct DependsOnReference {
  HCLBlockAddress parent_block_address;
  BlockPtr parent_hcl_block;
};

class DependsOnReferenceV2 : public ReferencedBlock {
 public:
  DependsOnReferenceV2(BlockPtr block, HCLBlockAddress address)
      : ReferencedBlock(std::move(block)), parent_hcl_block_address_(std::move(address)) {}
  const HCLBlockAddress& ParentHCLBlockAddress() const { return parent_hcl_block_address_; }

 private:
  HCLBlockAddress parent_hcl_block_address_;
};

struct ProviderReference {
  std::string name;   // the provider's name as written
  std::string alias;  // empty when the reference names none
  BlockPtr provider_hcl_block;
  const parser::ProviderHCLBlock& ProviderBlock() const;
};

class ProviderReferenceV2 : public ReferencedBlock {
 public:
  ProviderReferenceV2(BlockPtr block, std::string name, std::string alias)
      : ReferencedBlock(std::move(block)), name_(std::move(name)), alias_(std::move(alias)) {}
  const parser::ProviderHCLBlock& ProviderBlock() const;
  const std::string& Name() const { return name_; }
  const std::string& Alias() const { return alias_; }

 private:
  std::string name_;
  std::string alias_;
};

// A path named by a file function with a literal first argument.
struct FileReference {
  std::string attribute_address;
  std::string relative_file_path;  // exactly as written
  hcl::SourceRange range;          // the path argument
};

// A call of one of the file functions "file", "filebase64", "fileexists", "templatefile".
struct FileFunctionCall {
  std::string attribute_address;
  std::string function_name;
  hcl::SourceRange range;  // from the function's name to its closing parenthesis
};

struct OutputDeclaration {
  std::string output_name;
  std::string output_value;
  friend bool operator==(const OutputDeclaration&, const OutputDeclaration&) = default;
};

struct OutputDeclarationV2 {
  std::string output_name;
  std::string output_value;
  friend bool operator==(const OutputDeclarationV2&, const OutputDeclarationV2&) = default;
};

// ---------------------------------------------------------------------------------------------
// The analysed block

struct AnalyzedHCLBlockV1 {
  std::vector<VariableReference> variable_references;
  std::vector<LocalReference> local_references;
  std::vector<ModuleCallReference> module_call_references;
  std::vector<ResourceBlockReference> resource_references;
  std::vector<DataBlockReference> data_references;
  std::vector<DependsOnReference> depends_on_references;
  std::vector<ProviderReference> provider_references;
  std::vector<FileReference> file_dependencies;
  std::vector<FileFunctionCall> file_function_calls;
  std::vector<OutputDeclaration> output_declarations;
};

// Every map is keyed by the address of the referenced block (outputs: the block's own).
struct AnalyzedHCLBlockV2 {
  std::map<HCLBlockAddress, VariableReferenceV2> variable_references_v2;
  std::map<HCLBlockAddress, LocalReferenceV2> local_references_v2;
  std::map<HCLBlockAddress, ModuleCallReferenceV2> module_call_references_v2;
  std::map<HCLBlockAddress, ResourceBlockReferenceV2> resource_block_references_v2;
  std::map<HCLBlockAddress, DataBlockReferenceV2> data_block_references_v2;
  std::map<HCLBlockAddress, DependsOnReferenceV2> depends_on_references_v2;
  std::map<HCLBlockAddress, ProviderReferenceV2> provider_references_v2;
  std::map<HCLBlockAddress, OutputDeclarationV2> output_declarations_v2;
};

// An item of the sorted local-value order.
struct LocalReferenceTuple {
  HCLBlockAddress block_address;
  const LocalReferenceV2* reference;
};

// An item of the sorted module-call, data and resource order.
struct OtherBlockReferenceTuple {
  HCLBlockAddress block_address;
  const IOtherBlockReference* reference;
};

class AnalyzedHCLBlock {
 public:
  using OtherBlockVisitor =
      std::function<bool(const HCLBlockAddress&, const IOtherBlockReference&)>;
  using LocalVisitor = std::function<bool(const HCLBlockAddress&, const LocalReferenceV2&)>;

  // NewAnalyzedHCLBlock: the block with every list and map empty.
  explicit AnalyzedHCLBlock(BlockPtr block) : block_(std::move(block)) {}

  const parser::TFHCLBlock& Block() const { return *block_; }
  const BlockPtr& BlockPtrRef() const { return block_; }
  std::string GetBlockTFRef() const { return block_->GetBlockTFRef(); }
  const parser::TFBlockType& GetBlockType() const { return block_->GetBlockType(); }
  HCLBlockAddress GetHCLBlockAddress() const { return block_->GetHCLBlockAddress(); }
  hcl::Block GetHCLSyntaxBlock() const { return block_->GetHCLSyntaxBlock(); }
  const std::vector<std::string>& GetLabels() const { return block_->GetLabels(); }

  // The list form.
  const std::vector<VariableReference>& VariableReferences() const {
    return v1_.variable_references;
  }
  const std::vector<LocalReference>& LocalReferences() const { return v1_.local_references; }
  const std::vector<ModuleCallReference>& ModuleCallReferences() const {
    return v1_.module_call_references;
  }
  const std::vector<ResourceBlockReference>& ResourceReferences() const {
    return v1_.resource_references;
  }
  const std::vector<DataBlockReference>& DataReferences() const { return v1_.data_references; }
  const std::vector<DependsOnReference>& DependsOnReferences() const {
    return v1_.depends_on_references;
  }
  const std::vector<ProviderReference>& ProviderReferences() const {
    return v1_.provider_references;
  }
  const std::vector<FileReference>& FileDependencies() const { return v1_.file_dependencies; }
  const std::vector<FileFunctionCall>& FileFunctionCalls() const { return v1_.file_function_calls; }
  const std::vector<OutputDeclaration>& OutputDeclarations() const {
    return v1_.output_declarations;
  }

  // The map form.
  const std::map<HCLBlockAddress, VariableReferenceV2>& VariableReferencesV2() const {
    return v2_.variable_references_v2;
  }
  const std::map<HCLBlockAddress, LocalReferenceV2>& LocalReferencesV2() const {
    return v2_.local_references_v2;
  }
  const std::map<HCLBlockAddress, ModuleCallReferenceV2>& ModuleCallReferencesV2() const {
    return v2_.module_call_references_v2;
  }
  const std::map<HCLBlockAddress, ResourceBlockReferenceV2>& ResourceBlockReferencesV2() const {
    return v2_.resource_block_references_v2;
  }
  const std::map<HCLBlockAddress, DataBlockReferenceV2>& DataBlockReferencesV2() const {
    return v2_.data_block_references_v2;
  }
  const std::map<HCLBlockAddress, DependsOnReferenceV2>& DependsOnReferencesV2() const {
    return v2_.depends_on_references_v2;
  }
  const std::map<HCLBlockAddress, ProviderReferenceV2>& ProviderReferencesV2() const {
    return v2_.provider_references_v2;
  }
  const std::map<HCLBlockAddress, OutputDeclarationV2>& OutputDeclarationsV2() const {
    return v2_.output_declarations_v2;
  }

  // A new list: the module-call, then resource, then data references of the list form.
  std::vector<OtherBlockReference> OtherBlockReferences() const;

  // Module calls, then data sources, then resources, each in address order.
  void IterIOtherBlockReferencesV2(const OtherBlockVisitor& visit) const;
  // Module calls, then data sources, then resources; within a kind the longer GetBlockTFRef()
  // first (ties in address order).
  void IterIOtherBlockReferencesV2ForStringReplacement(const OtherBlockVisitor& visit) const;
  // Local values in address order.
  void IterLocalReferencesV2(const LocalVisitor& visit) const;
  // Local values, the longer "local.KEY" first (ties in address order).
  void IterLocalReferencesV2ForStringReplacement(const LocalVisitor& visit) const;
  // The list-form uses: module calls, then data sources, then resources.
  void IterOtherBlockReferences(const std::function<bool(const OtherBlockReference&)>& visit) const;
  // The map-form uses: data sources, then module calls, then resources.
  void IterOtherBlockReferencesV2(
      const std::function<bool(const OtherBlockReferenceData&)>& visit) const;

  // Filled by the analysis only.
  AnalyzedHCLBlockV1& MutableV1() { return v1_; }
  AnalyzedHCLBlockV2& MutableV2() { return v2_; }

 private:
  BlockPtr block_;
  AnalyzedHCLBlockV1 v1_;
  AnalyzedHCLBlockV2 v2_;
};

// ---------------------------------------------------------------------------------------------
// The graph

class TFHCLGraph {
 public:
  TFHCLGraph() = default;
  TFHCLGraph(const TFHCLGraph& other);
  TFHCLGraph& operator=(const TFHCLGraph& other);
  TFHCLGraph(TFHCLGraph&&) noexcept = default;
  TFHCLGraph& operator=(TFHCLGraph&&) noexcept = default;

  // The analysed block of `address`, or nullptr when the graph has none (constant time).
  const AnalyzedHCLBlock* Get(const HCLBlockAddress& address) const;
  size_t Size() const { return blocks_.size(); }
  bool Empty() const { return blocks_.empty(); }
  // Every entry in address order until `visit` returns false.
  void ForEach(
      const std::function<bool(const HCLBlockAddress&, const AnalyzedHCLBlock&)>& visit) const;

  // Building (the analysis): Put replaces an entry of the same address. MutableBlocks gives
  // the entries for changing the analysed blocks; only Put adds entries.
  void Put(HCLBlockAddress address, AnalyzedHCLBlock block);
  AnalyzedHCLBlock* GetMutable(const HCLBlockAddress& address);
  std::map<HCLBlockAddress, AnalyzedHCLBlock>& MutableBlocks() { return blocks_; }

 private:
  void Reindex();

  std::map<HCLBlockAddress, AnalyzedHCLBlock> blocks_;
  // The entries of `blocks_` by address text: views of its keys and pointers to its values,
  // which stay where they are as long as the entries exist (a move keeps them too).
  std::unordered_map<std::string_view, AnalyzedHCLBlock*> index_;
};

}  // namespace kelvane::analyzer
