/*
 * Gives ordered access to the references of an analysed block and finds blocks in the graph by
 * address. The iterations go over the list or map records and pass a visitor's false upward, so
 * that later kinds are skipped as well. Those meant for text replacement sort pointers to the map
 * records by reference length first. The graph keeps its blocks in an ordered map with a hash
 * index into that map's entries, so each operation that creates entries must keep the index in
 * step.
 */
#include "analyzer/graph.hpp"

#include <algorithm>

#include "analyzer/names.hpp"

namespace kelvane::analyzer {

std::string_view ToString(OtherBlockReferenceType type) {
  switch (type) {
    case OtherBlockReferenceType::kModule:
      return "module";
    case OtherBlockReferenceType::kData:
      return "data";
    case OtherBlockReferenceType::kResource:
      return "resource";
  }
  return "unknown";
}

// The cast result is dereferenced unchecked, so the record must hold a variable block. The other
// typed accessors below have the same precondition for their own kind.
const parser::VariableHCLBlock& VariableReference::VariableBlock() const {
  return *variable_hcl_block->As<parser::VariableHCLBlock>();
}

const parser::VariableHCLBlock& VariableReferenceV2::VariableBlock() const {
  return *ParserHCLBlock().As<parser::VariableHCLBlock>();
}

const parser::LocalHCLBlock& LocalReference::LocalBlock() const {
  return *local_hcl_block->As<parser::LocalHCLBlock>();
}

const parser::LocalHCLBlock& LocalReferenceV2::LocalBlock() const {
  return *ParserHCLBlock().As<parser::LocalHCLBlock>();
}

// Built from the address alone, so all uses of one local value share this name, whereas a
// LocalReference carries a name for its single use.
std::string LocalReferenceV2::SuggestedVariableName() const {
  return SanitizeIdentifier(GetHCLBlockAddress().String());
}

std::string IOtherBlockReference::SuggestedVariableName() const {
  return SanitizeIdentifier(GetHCLBlockAddress().String());
}

const parser::ProviderHCLBlock& ProviderReference::ProviderBlock() const {
  return *provider_hcl_block->As<parser::ProviderHCLBlock>();
}

const parser::ProviderHCLBlock& ProviderReferenceV2::ProviderBlock() const {
  return *ParserHCLBlock().As<parser::ProviderHCLBlock>();
}

// ---------------------------------------------------------------------------------------------

std::vector<OtherBlockReference> AnalyzedHCLBlock::OtherBlockReferences() const {
  std::vector<OtherBlockReference> out;
  out.reserve(v1_.module_call_references.size() + v1_.resource_references.size() +
              v1_.data_references.size());
  // Copying into the base type drops the static BlockType() of each entry but no data, as the
  // typed records add no fields. Resources come before data here, unlike in
  // IterOtherBlockReferences.
  out.insert(out.end(), v1_.module_call_references.begin(), v1_.module_call_references.end());
  out.insert(out.end(), v1_.resource_references.begin(), v1_.resource_references.end());
  out.insert(out.end(), v1_.data_references.begin(), v1_.data_references.end());
  return out;
}

namespace {

template <typename Map>
void AppendTuples(const Map& map, std::vector<OtherBlockReferenceTuple>& out) {
  // The address is copied but the record is only pointed to, so the tuples must not outlive the
  // map's entries.
  for (const auto& [address, reference] : map) out.push_back({address, &reference});
}

// The three maps in kind order: module calls, data sources, resources.
std::vector<OtherBlockReferenceTuple> OtherBlockTuples(const AnalyzedHCLBlockV2& v2) {
  std::vector<OtherBlockReferenceTuple> tuples;
  tuples.reserve(v2.module_call_references_v2.size() + v2.data_block_references_v2.size() +
                 v2.resource_block_references_v2.size());
  AppendTuples(v2.module_call_references_v2, tuples);
  AppendTuples(v2.data_block_references_v2, tuples);
  AppendTuples(v2.resource_block_references_v2, tuples);
  return tuples;
}

}  // namespace

void AnalyzedHCLBlock::IterIOtherBlockReferencesV2(const OtherBlockVisitor& visit) const {
  // The lambda is generic because the three maps hold different record types. Its result feeds the
  // && chain below, where a false keeps the next maps from being visited.
  auto visit_map = [&](const auto& map) {
    for (const auto& [address, reference] : map) {
      if (!visit(address, reference)) return false;
    }
    return true;
  };
  visit_map(v2_.module_call_references_v2) && visit_map(v2_.data_block_references_v2) &&
      visit_map(v2_.resource_block_references_v2);
}

void AnalyzedHCLBlock::IterIOtherBlockReferencesV2ForStringReplacement(
    const OtherBlockVisitor& visit) const {
  struct Keyed {
    OtherBlockReferenceTuple tuple;
    OtherBlockReferenceType kind;
    size_t ref_length;
  };
  const size_t count = v2_.module_call_references_v2.size() + v2_.data_block_references_v2.size() +
                       v2_.resource_block_references_v2.size();
  if (count <= 1) {  // the common cases: nothing to order
    IterIOtherBlockReferencesV2(visit);
    return;
  }
  std::vector<OtherBlockReferenceTuple> tuples = OtherBlockTuples(v2_);
  std::vector<Keyed> keyed;
  keyed.reserve(tuples.size());
  for (OtherBlockReferenceTuple& t : tuples) {
    // GetBlockTFRef() returns a new string on each call, so its length is taken once per record
    // instead of in every comparison.
    keyed.push_back({t, t.reference->BlockType(), t.reference->GetBlockTFRef().size()});
  }
  // A longer reference text goes first so that a shorter one that is its prefix (module.app
  // of module.app_db) cannot match inside it.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Kind order comes from the enumerator values, so renumbering OtherBlockReferenceType would
    // change the replacement order. Length counts only within a kind: module.app_db (13) goes
    // before module.app (10), but a longer resource text still follows both.
    if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    return a.ref_length > b.ref_length;
  });
  for (const Keyed& k : keyed) {
    if (!visit(k.tuple.block_address, *k.tuple.reference)) return;
  }
}

void AnalyzedHCLBlock::IterLocalReferencesV2(const LocalVisitor& visit) const {
  for (const auto& [address, reference] : v2_.local_references_v2) {
    if (!visit(address, reference)) return;
  }
}

void AnalyzedHCLBlock::IterLocalReferencesV2ForStringReplacement(const LocalVisitor& visit) const {
  struct Keyed {
    LocalReferenceTuple tuple;
    size_t ref_length;
  };
  if (v2_.local_references_v2.size() <= 1) {  // the common cases: nothing to order
    IterLocalReferencesV2(visit);
    return;
  }
  std::vector<Keyed> keyed;
  keyed.reserve(v2_.local_references_v2.size());
  for (const auto& [address, reference] : v2_.local_references_v2) {
    keyed.push_back({{address, &reference}, reference.GetBlockTFRef().size()});
  }
  // Address order would put local.app (9 characters) before local.app_name (14), and replacing the
  // shorter text first could damage the longer one. The stable sort leaves equal lengths in the
  // map's order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.ref_length > b.ref_length; });
  for (const Keyed& k : keyed) {
    if (!visit(k.tuple.block_address, *k.tuple.reference)) return;
  }
}

// A block used several times is visited once per use, since the lists are not grouped by the block
// referred to.
void AnalyzedHCLBlock::IterOtherBlockReferences(
    const std::function<bool(const OtherBlockReference&)>& visit) const {
  for (const auto& r : v1_.module_call_references) {
    if (!visit(r)) return;
  }
  for (const auto& r : v1_.data_references) {
    if (!visit(r)) return;
  }
  for (const auto& r : v1_.resource_references) {
    if (!visit(r)) return;
  }
}

namespace {

// Flattens a map to its single uses: blocks in address order, and within a block the uses in
// stored order. False means the visitor stopped, which the caller needs to skip the remaining
// maps.
template <typename Map, typename Visitor>
bool VisitUses(const Map& map, const Visitor& visit) {
  for (const auto& [address, reference] : map) {
    for (const OtherBlockReferenceData& use : reference.BlockReferenceData().refences_data) {
      if (!visit(use)) return false;
    }
  }
  return true;
}

}  // namespace

void AnalyzedHCLBlock::IterOtherBlockReferencesV2(
    const std::function<bool(const OtherBlockReferenceData&)>& visit) const {
  // Data sources lead here, whereas the other iterations start with module calls; a visitor that
  // stops at its first match depends on this order.
  VisitUses(v2_.data_block_references_v2, visit) &&
      VisitUses(v2_.module_call_references_v2, visit) &&
      VisitUses(v2_.resource_block_references_v2, visit);
}

// ---------------------------------------------------------------------------------------------

TFHCLGraph::TFHCLGraph(const TFHCLGraph& other) : blocks_(other.blocks_) { Reindex(); }

// Only the blocks are copied. A copied index would still point into the entries of the other
// graph, so it is rebuilt from the new ones.
TFHCLGraph& TFHCLGraph::operator=(const TFHCLGraph& other) {
  if (this != &other) {
    blocks_ = other.blocks_;
    Reindex();
  }
  return *this;
}

// The index keys are views of text owned by the map's keys, and its values point at the map's
// blocks. The loop binds by reference for that reason: a view or pointer to a loop copy would
// dangle after each step.
void TFHCLGraph::Reindex() {
  index_.clear();
  index_.reserve(blocks_.size());
  for (auto& [address, block] : blocks_) index_.emplace(address.String(), &block);
}

// Lookup goes by the address text, without the ordered map's comparisons.
const AnalyzedHCLBlock* TFHCLGraph::Get(const HCLBlockAddress& address) const {
  auto it = index_.find(address.String());
  return it == index_.end() ? nullptr : it->second;
}

AnalyzedHCLBlock* TFHCLGraph::GetMutable(const HCLBlockAddress& address) {
  auto it = index_.find(address.String());
  return it == index_.end() ? nullptr : it->second;
}

void TFHCLGraph::ForEach(
    const std::function<bool(const HCLBlockAddress&, const AnalyzedHCLBlock&)>& visit) const {
  for (const auto& [address, block] : blocks_) {
    if (!visit(address, block)) return;
  }
}

void TFHCLGraph::Put(HCLBlockAddress address, AnalyzedHCLBlock block) {
  auto [it, inserted] = blocks_.insert_or_assign(std::move(address), std::move(block));
  // Replacing a block assigns into the existing entry, whose key and location stay the same, so
  // its index entry remains valid and only a new address needs one. The text must come from
  // it->first, because the parameter has been moved from and the view needs the stored key.
  if (inserted) index_.emplace(it->first.String(), &it->second);
}

}  // namespace kelvane::analyzer
