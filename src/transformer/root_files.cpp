// The generated root files: variables, local values, outputs, providers and terraform items,
// each block as written, references to wrapped blocks rewritten.

#include <fmt/format.h>

#include "lib/logger.hpp"
#include "transformer/state.hpp"

namespace kelvane::transformer::internal {
namespace {

// The first line break ends the block's last line and the second makes the empty line after it. It
// follows the last block as well.
constexpr std::string_view kBlockSeparator = "\n\n";

// What differs between the locals, outputs and providers steps.
struct RewrittenFileKind {
  // Holds one placeholder, for the address. It is formatted through fmt::runtime, so the compiler
  // does not check it and a wrong placeholder shows only when the error is raised.
  std::string_view not_in_graph;  // the block's own address
  ReferenceMessages references;
  std::string_view pattern;
  std::string_view create_error;
  std::string_view write_error;
};

// The placeholders of the reference messages take the parent block first and then the block that
// refers to it, as in "parent block resource.a.b for local locals.x". The tests compare these
// texts word for word.
constexpr RewrittenFileKind kLocalsKind{
    "locals block {} not found in block lookup",
    {"parent module call metadata not found for parent block {} for local {}",
     "parent block {} not found for local {}", "output not found in parent block {} for local {}"},
    kLocalsFilePattern,
    "failed to create temporary locals block file",
    "failed to write locals content to file",
};

constexpr RewrittenFileKind kOutputsKind{
    "output block {} not found in block lookup",
    {"module call metadata not found for parent block {} for output {}",
     "parent block {} not found for output {}",
     "output not found in parent block {} for output {}"},
    kOutputsFilePattern,
    "failed to create temporary output file",
    "failed to write output content to file",
};

constexpr RewrittenFileKind kProvidersKind{
    "provider block {} not found in block lookup",
    {"module call metadata not found for parent block {} for provider {}",
     "parent block {} not found for provider {}",
     "output not found in parent block {} for provider {}"},
    kProviderFilePattern,
    "failed to create temporary provider file",
    "failed to write provider content to file",
};

// The text of one block with every reference to a module call, data block or resource
// rewritten to what replaces that block at the root.
Result<std::string> RewrittenBlockText(const TransformState& state, const BlockLookup& blocks,
                                       const parser::TFHCLBlock& block,
                                       const ModuleCallIndex& index,
                                       const RewrittenFileKind& kind) {
  const parser::HCLBlockAddress address = block.GetHCLBlockAddress();
  // Only a view of the source text. The rewrite at the end builds a string of its own, so nothing
  // returned depends on the view.
  KELVANE_TRY(std::string_view text, BlockText(*state.config, block.Base()));
  // A null result means the graph does not know the block; it has to be caught here because the
  // resolver below takes the analyzed block by reference.
  const analyzer::AnalyzedHCLBlock* analyzed = state.Analyzed(address);
  if (analyzed == nullptr)
    return Fail(Error(fmt::format(fmt::runtime(kind.not_in_graph), address.String())));
  // Returns a pointer into the index, which must not change while references are being resolved.
  // Null says that the referenced block has no module call and leads to the first of the kind's
  // reference messages.
  auto identifier_of = [&](const parser::HCLBlockAddress& a) -> const std::string* {
    auto it = index.find(a);
    return it == index.end() ? nullptr : &it->second.Identifier();
  };
  KELVANE_TRY(auto references, ResolveOtherBlockReferences(state, blocks, *analyzed, identifier_of,
                                                           kind.references));
  return RewriteReferences(text, RewritesOf(references));
}

// All blocks are rewritten into the buffer before anything is written, so a block that fails ends
// the step without leaving a file behind.
template <typename Record, typename Blocks>
Result<Record> RewrittenFile(const TransformState& state, const Blocks& list,
                             const ModuleCallIndex& index, const RewrittenFileKind& kind) {
  // Built once and shared by all blocks of the list.
  const BlockLookup blocks(*state.config);
  std::string buffer;
  buffer.reserve(1024);
  for (const auto& block : list) {
    KELVANE_TRY(std::string text, RewrittenBlockText(state, blocks, block, index, kind));
    buffer.append(text).append(kBlockSeparator);
  }
  KELVANE_TRY(auto file,
              WriteGeneratedFile(kind.pattern, buffer, kind.create_error, kind.write_error));
  // With no blocks there is no file, and the default Record reports a null GetFile(), which
  // callers have to check for.
  return file ? Record(std::move(*file)) : Record();
}

// The block texts as written, each followed by a blank line.
template <typename Blocks, typename Keep>
Result<std::string> PlainBlockTexts(const TransformState& state, const Blocks& list, Keep keep) {
  std::string buffer;
  buffer.reserve(1024);
  for (const auto& block : list) {
    // A rejected block adds no separator either, so a list whose blocks are all rejected gives an
    // empty buffer and therefore no file.
    if (!keep(block)) continue;
    KELVANE_TRY(std::string_view text, BlockText(*state.config, block));
    buffer.append(text).append(kBlockSeparator);
  }
  return buffer;
}

}  // namespace

// Variable blocks are copied without a rewriting step, which is why this one needs no module call
// index.
Result<Variables> BuildVariablesFile(const TransformState& state) {
  KELVANE_TRY(std::string buffer, PlainBlockTexts(state, state.config->VariableHCLBlocks(),
                                                  [](const auto&) { return true; }));
  KELVANE_TRY(auto file, WriteGeneratedFile(kVariablesFilePattern, buffer, "", ""));
  return file ? Variables(std::move(*file)) : Variables();
}

// Needs the finished index: aws_vpc.main.id can become module.resource_aws_vpc_main.this.id only
// once the identifier of that block's module call is known.
Result<LocalsBlock> BuildLocalsFile(const TransformState& state, const ModuleCallIndex& index) {
  return RewrittenFile<LocalsBlock>(state, state.config->LocalsHCLBlocks(), index, kLocalsKind);
}

Result<Outputs> BuildOutputsFile(const TransformState& state, const ModuleCallIndex& index) {
  return RewrittenFile<Outputs>(state, state.config->OutputHCLBlocks(), index, kOutputsKind);
}

// Provider blocks can read wrapped blocks too, for instance a region taken from a data block, so
// they go through the same rewriting as outputs.
Result<ProviderFile> BuildProviderFile(const TransformState& state, const ModuleCallIndex& index) {
  return RewrittenFile<ProviderFile>(state, state.config->ProviderHCLBlocks(), index,
                                     kProvidersKind);
}

// The context serves only the log line. A skipped backend is no error: the step succeeds, and when
// nothing else is left it returns a record without a file.
Result<TerraformBlocksFile> BuildTerraformBlocksFile(const Context& ctx,
                                                     const TransformState& state) {
  // The state backend belongs to the environments, never to the root configuration.
  auto keep = [&](const parser::TerraformHCLBlock& item) {
    // The filter sees one terraform item at a time, so other items are still written when a
    // backend is dropped.
    if (!item.IsBlockBackend()) return true;
    lib::GetLogger(ctx).Info(
        "Found backend block in root tf configuration, skipping the backend block in the root tf "
        "configuration",
        {{"issue",
          "backend is only allowed in environments, it is not allowed in root tf "
          "configuration"},
         {"source_file_name", item.GetSourceFileName()}});
    return false;
  };
  KELVANE_TRY(std::string buffer, PlainBlockTexts(state, state.config->TerraformHCLBlocks(), keep));
  KELVANE_TRY(auto file, WriteGeneratedFile(kTerraformBlocksFilePattern, buffer, "", ""));
  return file ? TerraformBlocksFile(std::move(*file)) : TerraformBlocksFile();
}

}  // namespace kelvane::transformer::internal
