// The module-calls step: the module call of every published block, with its identifier, its
// inputs, its depends_on parents and its providers.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transformer/state.hpp"

namespace kelvane::transformer::internal {
namespace {

using IdentifierIndex = std::unordered_map<parser::HCLBlockAddress, std::string>;

// The first placeholder takes the referenced parent and the second the block whose inputs are
// being built.
constexpr ReferenceMessages kModuleCallMessages{
    "identifier not found for parent block {} for resource {}",
    "parent block {} not found for resource {}",
    "output not found in parent block {} for resource {}",
};

// The metadata's addresses in order, as views of its own keys.
std::vector<std::reference_wrapper<const parser::HCLBlockAddress>> SortedKeys(
    const BlockToModuleCallMetadata& metadata) {
  // The wrappers point into the metadata, which must outlive them and must not change while they
  // are in use.
  std::vector<std::reference_wrapper<const parser::HCLBlockAddress>> keys;
  keys.reserve(metadata.size());
  for (const auto& [address, _] : metadata) keys.emplace_back(address);
  // Sorting makes the order of work independent of how the metadata iterates, so with several
  // faulty blocks the same one is reported each time.
  std::sort(keys.begin(), keys.end(), std::less<parser::HCLBlockAddress>());
  return keys;
}

// The identifier of every block of the metadata: a root module call keeps its label, every
// other block gets its address with "." replaced by "_". Two blocks with one identifier would
// make one module call replace the other, so that fails and names both.
Result<IdentifierIndex> BuildIdentifierIndex(
    const TransformState& state, const BlockLookup& blocks,
    const std::vector<std::reference_wrapper<const parser::HCLBlockAddress>>& keys) {
  IdentifierIndex index;
  index.reserve(keys.size());
  // The reverse of the index, from identifier to the block that took it first; the pointers refer
  // to the metadata's keys.
  std::unordered_map<std::string, const parser::HCLBlockAddress*> owners;
  owners.reserve(keys.size());
  for (const parser::HCLBlockAddress& address : keys) {
    const parser::TFHCLBlock* block = blocks.Find(address);
    if (block == nullptr)
      return Fail("internal error: block {} not found in tf configuration", address);
    KELVANE_TRY(std::string identifier, ModuleCallIdentifier(state, *block, address));
    // resource.a_b.c and resource.a.b_c both turn into resource_a_b_c, and the second of them
    // fails here. The identifier is copied into owners, so it is still intact for the message and
    // for the move into the index below.
    auto [owner, inserted] = owners.emplace(identifier, &address);
    if (!inserted) {
      return Fail("blocks {} and {} would get the same module call identifier {}", *owner->second,
                  address, identifier);
    }
    index.emplace(address, std::move(identifier));
  }
  return index;
}

// Rewrites the references in every text of a module input (object keys included); numbers and
// other literals stay exactly as they are.
Result<nlohmann::json> RewriteInputValue(const nlohmann::json& value,
                                         const std::vector<ReferenceRewrite>& rewrites) {
  // Texts are in template form: "${aws_vpc.main.id}" is rewritten, while a plain "aws_vpc.main" is
  // literal text and stays.
  if (value.is_string()) {
    KELVANE_TRY(std::string text,
                RewriteTemplateReferences(value.get_ref<const std::string&>(), rewrites));
    return nlohmann::json(std::move(text));
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    // Elements keep their order, and a failure in one of them abandons the whole value.
    for (const auto& item : value) {
      KELVANE_TRY(nlohmann::json rewritten, RewriteInputValue(item, rewrites));
      out.push_back(std::move(rewritten));
    }
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      // Keys are templates as well and are rewritten under the same rules as values.
      KELVANE_TRY(std::string new_key, RewriteTemplateReferences(key, rewrites));
      KELVANE_TRY(nlohmann::json rewritten, RewriteInputValue(item, rewrites));
      out[new_key] = std::move(rewritten);
    }
    return out;
  }
  // Numbers, booleans and null end the recursion and are copied with their type unchanged.
  return value;
}

// A call kept at the root keeps the inputs it was written with; none are added or removed, only
// the references inside them change.
Result<ModuleConfiguration> RootModuleCallInputs(const TransformState& state,
                                                 const BlockLookup& blocks,
                                                 const parser::HCLBlockAddress& address,
                                                 const IdentifierIndex& identifiers) {
  const analyzer::AnalyzedHCLBlock* analyzed = state.Analyzed(address);
  if (analyzed == nullptr) return Fail("internal error: block {} is not in the graph", address);
  // The cast gives null for other kinds of block, so a wrapped block sent here by mistake ends in
  // an error instead of a null dereference.
  const auto* call = analyzed->Block().As<parser::ModuleCallHCLBlock>();
  if (call == nullptr) return Fail("internal error: block {} is not a module call block", address);
  // The returned pointer refers to the identifiers map, which is complete by now and is not
  // changed during the resolution.
  auto identifier_of = [&](const parser::HCLBlockAddress& a) -> const std::string* {
    auto it = identifiers.find(a);
    return it == identifiers.end() ? nullptr : &it->second;
  };
  KELVANE_TRY(auto references, ResolveOtherBlockReferences(state, blocks, *analyzed, identifier_of,
                                                           kModuleCallMessages));
  // Without references to other blocks the configuration is returned as it is and its texts are
  // not lexed at all.
  if (references.empty()) return call->GetConfiguration();
  auto inputs = RewriteInputValue(call->GetConfiguration(), RewritesOf(references));
  if (!inputs) {
    return FailWrap(std::move(inputs).error(), "failed to rewrite inputs of module call {}",
                    address);
  }
  return std::move(*inputs);
}

// The inputs of a wrapped block's module call: one per variable, local value and block that
// its generated module declares as a variable.
Result<ModuleConfiguration> WrappedBlockInputs(const TransformState& state,
                                               const BlockLookup& blocks,
                                               const parser::TFHCLBlock& block,
                                               const IdentifierIndex& identifiers) {
  const parser::HCLBlockAddress address = block.GetHCLBlockAddress();
  const analyzer::AnalyzedHCLBlock* analyzed = state.Analyzed(address);
  if (analyzed == nullptr) return Fail("internal error: block {} not found in analyzer", address);
  ModuleConfiguration inputs = nlohmann::json::object();
  // The key is the variable's name inside the generated module and the value reads the root
  // variable: variable_used "region" gives "${var.region}".
  for (const auto& reference : analyzed->VariableReferences()) {
    inputs[reference.variable_name_to_be_declared] = "${var." + reference.variable_used + "}";
  }
  auto identifier_of = [&](const parser::HCLBlockAddress& a) -> const std::string* {
    auto it = identifiers.find(a);
    return it == identifiers.end() ? nullptr : &it->second;
  };
  KELVANE_TRY(auto references, ResolveOtherBlockReferences(state, blocks, *analyzed, identifier_of,
                                                           kModuleCallMessages));
  // wrapped below is a reference into what shared holds, so shared has to stay in scope until the
  // loops are done.
  KELVANE_TRY(auto shared, WrappedBlockOf(state, block, address, *analyzed));
  const WrappedBlock& wrapped = *shared;
  // Local values stay at the root, so they are passed by their own name, as in "${local.name}",
  // and need no entry among the resolved references.
  for (const WrappedBlock::Use& use : wrapped.locals) {
    const auto local = use.address.AsLocalBlockAddress();
    inputs[use.variable_name] = "${local." + local.value_or("") + "}";
  }
  for (const WrappedBlock::Use& use : wrapped.others) {
    // Matched by the parent's address, since the use knows the variable name and the resolved
    // reference knows the replacement.
    auto it = std::find_if(references.begin(), references.end(), [&](const ResolvedReference& r) {
      return r.parent_address == use.address;
    });
    // A use without a resolved reference gets no input and does not fail the step.
    if (it == references.end()) continue;
    // The replacement is a bare reference and needs the braces to become an expression:
    // module.resource_aws_vpc_main.this is passed as "${module.resource_aws_vpc_main.this}".
    inputs[use.variable_name] = "${" + it->replacement + "}";
  }
  return inputs;
}

// Each parent needs both an id, from the metadata, and an identifier, from the index. A parent
// lacking either fails the step, so a written dependency is not dropped silently. The order is
// that of the analyzed block.
Result<std::vector<DependsOnRef>> DependsOnRefs(const TransformState& state,
                                                const parser::HCLBlockAddress& address,
                                                const BlockToModuleCallMetadata& metadata,
                                                const IdentifierIndex& identifiers) {
  const analyzer::AnalyzedHCLBlock* analyzed = state.Analyzed(address);
  if (analyzed == nullptr) return Fail("internal error: block {} not found in analyzer", address);
  std::vector<DependsOnRef> refs;
  for (const auto& dependency : analyzed->DependsOnReferences()) {
    const parser::HCLBlockAddress& parent = dependency.parent_block_address;
    auto meta = metadata.find(parent);
    if (meta == metadata.end()) {
      return Fail("dependency block {} not found in blockToModuleIdentifier map", parent);
    }
    auto identifier = identifiers.find(parent);
    if (identifier == identifiers.end()) {
      return Fail("identifier not found for dependency block {}", parent);
    }
    refs.push_back(DependsOnRef{meta->second.Id(), identifier->second});
  }
  return refs;
}

// The providers map of a module call kept at the root, item by item as written: the key names
// a configuration of the called module, the value the root's configuration it receives.
// nullopt when the block has no such map of plain references.
std::optional<std::vector<ProviderRef>> WrittenProvidersMap(const parser::TFHCLBlock& block) {
  // The map is taken from the syntax tree and not from evaluated values, because its two sides are
  // references whose text matters.
  const hcl::Block& syntax = block.Base().SyntaxBlock();
  if (!syntax.body) return std::nullopt;
  const hcl::Attribute* attribute = syntax.body->FindAttribute("providers");
  if (attribute == nullptr || !attribute->expr) return std::nullopt;
  const auto* map = attribute->expr->As<hcl::ObjectConsExpr>();
  if (map == nullptr) return std::nullopt;
  // Accepts a plain traversal only; a string, a call or another kind of expression gives nullopt.
  auto traversal_of = [](const hcl::Expr* expr) -> std::optional<hcl::Traversal> {
    const auto* traversal = expr ? expr->As<hcl::ScopeTraversalExpr>() : nullptr;
    if (traversal == nullptr) return std::nullopt;
    return traversal->traversal();
  };
  std::vector<ProviderRef> refs;
  for (const hcl::ObjectConsItem& item : map->items()) {
    // The parser puts an object key into an expression of its own, so the traversal sits one level
    // deeper than for the value.
    const std::optional<hcl::Traversal> key =
        item.key ? traversal_of(item.key->wrapped) : std::nullopt;
    const std::optional<hcl::Traversal> value = traversal_of(item.value);
    // A value must be one name or a name with an attribute: aws and aws.west pass, while
    // aws["west"] has an index as its second step. One unfit item discards the whole map, so that
    // no partial map is returned.
    if (!key || !value || value->empty() || value->size() > 2 ||
        (value->size() == 2 && !(*value)[1].IsAttr())) {
      return std::nullopt;
    }
    ProviderRef ref{std::string((*value)[0].name()),
                    value->size() == 2 ? std::string((*value)[1].name()) : std::string(), ""};
    // The key is stored only when it differs from the reference: { aws = aws.west } stores "aws",
    // while { aws = aws } leaves Key empty.
    if (std::string key_text = hcl::TraversalString(*key); key_text != ref.Reference()) {
      ref.Key = std::move(key_text);
    }
    refs.push_back(std::move(ref));
  }
  // An empty map gives an empty list and not nullopt, so the caller takes it as written and does
  // not fall back.
  return refs;
}

// The providers of a module call. A module call kept at the root passes its providers map as
// written. A generated module receives every provider configuration its block names, once,
// under the block's own reference text.
std::vector<ProviderRef> ProviderRefs(const TransformState& state, const parser::TFHCLBlock& block,
                                      const parser::HCLBlockAddress& address) {
  // Without a usable written map a call at the root falls through to the references found by the
  // analyzer, as a wrapped block does.
  if (state.ToAssignAtRoot(block)) {
    if (auto written = WrittenProvidersMap(block)) return std::move(*written);
  }
  std::vector<ProviderRef> refs;
  if (const analyzer::AnalyzedHCLBlock* analyzed = state.Analyzed(address)) {
    for (const auto& provider : analyzed->ProviderReferences()) {
      ProviderRef ref{provider.name, provider.alias, ""};
      // Keeps the first mention and its position; a block naming aws.west twice passes it once.
      if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
    }
  }
  return refs;
}

}  // namespace

// Works in two passes: all identifiers are settled first, because the inputs of one block may
// refer to a block that comes later in the order. Any failure returns without a partial index.
Result<ModuleCallIndex> BuildModuleCallIndex(const TransformState& state,
                                             const BlockToModuleCallMetadata& metadata) {
  const BlockLookup blocks(*state.config);
  const auto keys = SortedKeys(metadata);
  KELVANE_TRY(IdentifierIndex identifiers, BuildIdentifierIndex(state, blocks, keys));
  ModuleCallIndex index;
  index.reserve(keys.size());
  for (const parser::HCLBlockAddress& address : keys) {
    const parser::TFHCLBlock* block = blocks.Find(address);
    if (block == nullptr)
      return Fail("internal error: block {} not found in tf configuration", address);
    // A call kept at the root rewrites its own inputs, while a wrapped block gets inputs made up
    // from what it refers to.
    Result<ModuleConfiguration> inputs =
        state.ToAssignAtRoot(*block) ? RootModuleCallInputs(state, blocks, address, identifiers)
                                     : WrappedBlockInputs(state, blocks, *block, identifiers);
    if (!inputs) return Fail(std::move(inputs).error());
    KELVANE_TRY(auto depends_on, DependsOnRefs(state, address, metadata, identifiers));
    // Neither lookup by at() can miss: the keys come from the metadata, and the identifier index
    // was built from the same keys or the function has already returned.
    index.insert_or_assign(
        address, ModuleCall(metadata.at(address).Id(), identifiers.at(address), std::move(*inputs),
                            std::move(depends_on), ProviderRefs(state, *block, address)));
  }
  return index;
}

}  // namespace kelvane::transformer::internal
