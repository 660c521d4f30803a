/*
 * Turns the references that an analyzed block makes to other blocks into text rewrites.
 * ResolveOtherBlockReferences looks up, for each referenced parent, its identifier, its analysis,
 * its declared output and its parsed block, and builds the replacement from them. One failed
 * lookup fails the whole resolution. RewritesOf then expands the resolved references into one flat
 * list.
 */
#include <fmt/format.h>

#include "transformer/state.hpp"

namespace kelvane::transformer::internal {
namespace {

// The format is known only at run time, hence fmt::runtime. The parent address fills the first
// placeholder and the referring block the second, so the texts in ReferenceMessages must keep that
// order.
Error Message(std::string_view format, const parser::HCLBlockAddress& parent,
              const parser::HCLBlockAddress& block) {
  return Error(fmt::format(fmt::runtime(format), parent.String(), block.String()));
}

}  // namespace

BlockLookup::BlockLookup(const parser::TFConfiguration& config) : config_(config) {}

const parser::TFHCLBlock* BlockLookup::Find(const parser::HCLBlockAddress& address) const {
  return config_.LookupTFBlock(address);
}

Result<std::vector<ResolvedReference>> ResolveOtherBlockReferences(
    const TransformState& state, const BlockLookup& blocks,
    const analyzer::AnalyzedHCLBlock& analyzed, const IdentifierOf& identifier_of,
    const ReferenceMessages& messages) {
  const parser::HCLBlockAddress self = analyzed.GetHCLBlockAddress();
  std::vector<ResolvedReference> out;
  std::optional<Error> failure;
  analyzed.IterIOtherBlockReferencesV2ForStringReplacement(
      [&](const parser::HCLBlockAddress& parent_address,
          const analyzer::IOtherBlockReference& reference) {
        const std::string* identifier = identifier_of(parent_address);
        if (identifier == nullptr) {
          failure = Message(messages.identifier_missing, parent_address, self);
          return false;
        }
        const analyzer::AnalyzedHCLBlock* parent_analyzed = state.Analyzed(parent_address);
        if (parent_analyzed == nullptr) {
          failure = Message(messages.parent_missing, parent_address, self);
          return false;
        }
        const auto& outputs = parent_analyzed->OutputDeclarationsV2();
        auto output = outputs.find(parent_address);
        if (output == outputs.end()) {
          failure = Message(messages.output_missing, parent_address, self);
          return false;
        }
        const parser::TFHCLBlock* parent = blocks.Find(parent_address);
        if (parent == nullptr) {
          failure = MakeError("parent block {} is not a valid tf block", parent_address);
          return false;
        }
        // The result keeps a pointer to the parent block, so that block must outlive it.
        // RewritesOf dereferences the pointer without a test, relying on the null check above.
        out.push_back(ResolvedReference{
            parent_address, parent, reference.SuggestedVariableName(),
            ReplacementFor(state, *parent, *identifier, output->second.output_name)});
        return true;
      });
  if (failure) return Fail(std::move(*failure));
  return out;
}

std::vector<ReferenceRewrite> RewritesOf(const std::vector<ResolvedReference>& references) {
  std::vector<ReferenceRewrite> rewrites;
  for (const ResolvedReference& reference : references) {
    // One reference can yield several rewrites: if two references give 2 and 1, the list holds 3,
    // in reference order.
    for (ReferenceRewrite& r : RewritesFor(*reference.parent, reference.replacement)) {
      rewrites.push_back(std::move(r));
    }
  }
  return rewrites;
}

}  // namespace kelvane::transformer::internal
