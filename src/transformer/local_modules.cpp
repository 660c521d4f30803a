// The local-modules and remote-modules steps: one generated module per wrapped block, one module
// per local-path directory kept at the root, and the remote module calls kept at the root.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "lib/logger.hpp"
#include "parser/fs.hpp"
#include "transformer/state.hpp"
#include "utils/hash.hpp"

namespace kelvane::transformer::internal {
namespace {

constexpr std::string_view kNestedModuleDir = "module";
constexpr std::string_view kNestedModuleSourceLine = "source = \"./module\"";

// The byte offset where the line holding `offset` starts, when only blanks stand between the
// two; else `offset` itself.
std::size_t LineStartIfBlank(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  if (start == 0 || text[start - 1] == '\n') return start;
  return offset;
}

// An edit of a top-level attribute of `block`, whose text starts at `origin` in its file:
// [line start, end of the attribute's expression) replaced by `replacement`.
std::optional<TextEdit> AttributeEdit(std::string_view text, int origin, const hcl::Block& block,
                                      std::string_view name, std::string_view replacement) {
  if (!block.body) return std::nullopt;
  const hcl::Attribute* attribute = block.body->FindAttribute(name);
  if (attribute == nullptr) return std::nullopt;
  const int begin = attribute->src_range.start.byte - origin;
  const int end = attribute->src_range.end.byte - origin;
  if (begin < 0 || end < begin || static_cast<std::size_t>(end) > text.size()) return std::nullopt;
  const std::size_t line_start = LineStartIfBlank(text, static_cast<std::size_t>(begin));
  std::string indented(replacement);
  if (!replacement.empty() && line_start != static_cast<std::size_t>(begin)) {
    indented = "  " + indented;
  }
  return TextEdit{line_start, static_cast<std::size_t>(end), std::move(indented)};
}

bool Inside(const TextEdit& inner, const TextEdit& outer) {
  return inner.begin >= outer.begin && inner.end <= outer.end;
}

// parser::AsModuleCall_Local_HCLBlock(block).has_value(), without copying the block.
bool IsLocalModuleCall(const parser::TFHCLBlock& block) {
  const auto* call = block.As<parser::ModuleCallHCLBlock>();
  return call != nullptr && call->IsLocalPathModule() && call->GetLocalAbsolutePath().has_value();
}

}  // namespace

Result<WrappedBlock> RewriteWrappedBlock(const TransformState& state,
                                         const parser::TFHCLBlock& block,
                                         const analyzer::AnalyzedHCLBlock& analyzed) {
  const parser::BaseTFHCLBlock& base = block.Base();
  auto fetched = BlockText(*state.config, base);
  if (!fetched) {
    return FailWrap(std::move(fetched).error(), "failed to fetch module content from range {}",
                    base.Range().String());
  }
  const std::string_view text = *fetched;
  const int origin = base.Range().start.byte;

  // Every rewrite remembers which use it belongs to (a resource has two spellings).
  WrappedBlock out;
  const std::size_t local_count = analyzed.LocalReferencesV2().size();
  const std::size_t other_count = analyzed.ModuleCallReferencesV2().size() +
                                  analyzed.DataBlockReferencesV2().size() +
                                  analyzed.ResourceBlockReferencesV2().size();
  std::vector<ReferenceRewrite> rewrites;
  std::vector<std::pair<bool, std::size_t>> owner;  // (is local, index into uses)
  std::vector<WrappedBlock::Use> locals, others;
  rewrites.reserve(local_count + 2 * other_count);
  owner.reserve(local_count + 2 * other_count);
  locals.reserve(local_count);
  others.reserve(other_count);
  auto add_local = [&](const parser::HCLBlockAddress& address,
                       const analyzer::LocalReferenceV2& reference) {
    const std::string name = reference.SuggestedVariableName();
    rewrites.push_back(MakeReferenceRewrite(reference.GetBlockTFRef(), "var." + name));
    owner.emplace_back(true, locals.size());
    locals.push_back({address, name});
    return true;
  };
  auto add_other = [&](const parser::HCLBlockAddress& address,
                       const analyzer::IOtherBlockReference& reference) {
    const std::string name = reference.SuggestedVariableName();
    for (ReferenceRewrite& r : RewritesFor(reference.ParserHCLBlock(), "var." + name)) {
      rewrites.push_back(std::move(r));
      owner.emplace_back(false, others.size());
    }
    others.push_back({address, name});
    return true;
  };
  // Passed by reference, the visitors fit in the std::function without a heap copy.
  analyzed.IterLocalReferencesV2ForStringReplacement(std::ref(add_local));
  analyzed.IterIOtherBlockReferencesV2ForStringReplacement(std::ref(add_other));
  KELVANE_TRY(ReferenceEdits found, FindReferenceEdits(text, rewrites));

  // The block's own depends_on goes; references inside it do not count as uses.
  std::vector<TextEdit> edits;
  edits.reserve(found.edits.size() + 2);
  std::optional<TextEdit> depends_on =
      AttributeEdit(text, origin, base.SyntaxBlock(), "depends_on", "");
  std::vector<bool> local_used(locals.size(), false), other_used(others.size(), false);
  for (std::size_t e = 0; e < found.edits.size(); ++e) {
    if (depends_on && Inside(found.edits[e], *depends_on)) continue;
    const auto [is_local, use] = owner[found.rewrite_of_edit[e]];
    (is_local ? local_used : other_used)[use] = true;
    edits.push_back(std::move(found.edits[e]));
  }
  if (depends_on) edits.push_back(*depends_on);
  if (IsLocalModuleCall(block)) {
    if (auto source =
            AttributeEdit(text, origin, base.SyntaxBlock(), "source", kNestedModuleSourceLine)) {
      edits.push_back(std::move(*source));
    }
  }
  out.main_tf = ApplyEdits(text, std::move(edits));
  out.locals.reserve(locals.size());
  out.others.reserve(others.size());
  for (std::size_t i = 0; i < locals.size(); ++i) {
    if (local_used[i]) out.locals.push_back(std::move(locals[i]));
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (other_used[i]) out.others.push_back(std::move(others[i]));
  }
  return out;
}

Result<std::shared_ptr<const WrappedBlock>> WrappedBlockOf(
    const TransformState& state, const parser::TFHCLBlock& block,
    const parser::HCLBlockAddress& address, const analyzer::AnalyzedHCLBlock& analyzed) {
  const hcl::Range range = block.Base().Range();
  auto found = state.wrapped_blocks.find(address);
  if (found != state.wrapped_blocks.end() && found->second.range == range &&
      found->second.analyzed == &analyzed) {
    return found->second.wrapped;
  }
  KELVANE_TRY(WrappedBlock wrapped, RewriteWrappedBlock(state, block, analyzed));
  auto shared = std::make_shared<const WrappedBlock>(std::move(wrapped));
  state.wrapped_blocks.insert_or_assign(address,
                                        TransformState::WrappedEntry{range, &analyzed, shared});
  return shared;
}

namespace {

// The names of the modules of one index. Names are compared in the form the platform gives
// its module templates (utils::TFIdentifier), so two modules never share a template or a
// directory.
class ModuleNames {
 public:
  bool Taken(std::string_view name) const { return owners_.contains(utils::TFIdentifier(name)); }
  void Claim(std::string_view name, std::string owner) {
    owners_.emplace(utils::TFIdentifier(name), std::move(owner));
  }
  // Claims the generated module name of a wrapped block; two blocks that would share one fail
  // the import instead of one silently replacing the other.
  Result<void> ClaimGenerated(const parser::HCLBlockAddress& address) {
    const std::string key = utils::TFIdentifier(address.String());
    auto [it, inserted] = owners_.emplace(key, address.String());
    if (inserted) return {};
    if (it->second == address.String()) {
      return Fail("block {} is declared more than once", address);
    }
    return Fail("blocks {} and {} would get the same generated module name {}", it->second, address,
                key);
  }

 private:
  // Identifier form -> block address or directory.
  std::unordered_map<std::string, std::string> owners_;
};

// Reads a block and its analysis for the module of one wrapped block.
class ModuleBuilder {
 public:
  ModuleBuilder(const Context& ctx, const TransformState& state) : ctx_(ctx), state_(state) {}

  Result<std::shared_ptr<LocalModule>> Build(const parser::TFHCLBlock& block,
                                             const parser::HCLBlockAddress& address) const {
    auto module = std::make_shared<LocalModule>(address.String());
    const analyzer::AnalyzedHCLBlock* analyzed = state_.Analyzed(address);
    if (analyzed == nullptr) return Fail("internal error: block {} not found in analyzer", address);
    KELVANE_CHECK(WriteVariableBlocks(*analyzed, *module));
    for (const auto& [_, output] : analyzed->OutputDeclarationsV2()) {
      module->OutputsTF()
          .append("output \"")
          .append(output.output_name)
          .append("\" {\n  value = ")
          .append(output.output_value)
          .append("\n}\n\n");
    }
    KELVANE_TRY(auto shared, WrappedBlockOf(state_, block, address, *analyzed));
    const WrappedBlock& wrapped = *shared;
    for (const auto* uses : {&wrapped.locals, &wrapped.others}) {
      for (const WrappedBlock::Use& use : *uses) {
        module->VariablesTF().append("variable \"").append(use.variable_name).append("\" {\n}\n\n");
      }
    }
    KELVANE_CHECK(CopyExtraFilesForFileFunctions(address, *analyzed, *module));
    if (auto local = parser::AsModuleCall_Local_HCLBlock(block)) {
      if (auto imported = module->ImportModuleFilesFromDir(local->absolute_path, kNestedModuleDir);
          !imported) {
        return FailWrap(std::move(imported).error(),
                        "failed to import module files from dir {} for {}", local->absolute_path,
                        address);
      }
    }
    module->MainTF() = wrapped.main_tf;
    return module;
  }

 private:
  // The blocks of the variables the block reads, each once, in name order.
  Result<void> WriteVariableBlocks(const analyzer::AnalyzedHCLBlock& analyzed,
                                   LocalModule& module) const {
    std::vector<const analyzer::VariableReference*> references;
    references.reserve(analyzed.VariableReferences().size());
    for (const auto& reference : analyzed.VariableReferences()) references.push_back(&reference);
    std::sort(references.begin(), references.end(),
              [](const auto* a, const auto* b) { return a->variable_used < b->variable_used; });
    const std::string* written = nullptr;  // the last name written; equal names are adjacent
    for (const analyzer::VariableReference* reference : references) {
      if (written != nullptr && *written == reference->variable_used) continue;
      written = &reference->variable_used;
      const hcl::Range range = reference->VariableBlock().Range();
      auto text = state_.config->FetchContentFromRange(range);
      if (!text) {
        return FailWrap(std::move(text).error(), "failed to fetch variable content from range {}",
                        range.String());
      }
      module.VariablesTF().append(*text).append("\n\n");
    }
    return {};
  }

  // A block that reads files through file functions gets every extra file of the
  // configuration (which of them it reads is not known before Terraform runs).
  Result<void> CopyExtraFilesForFileFunctions(const parser::HCLBlockAddress& address,
                                              const analyzer::AnalyzedHCLBlock& analyzed,
                                              LocalModule& module) const {
    const auto& calls = analyzed.FileFunctionCalls();
    if (calls.empty()) return {};
    lib::GetLogger(ctx_).Debug("Found file function calls", {{"block_address", address.String()},
                                                             {"file_call_count", calls.size()}});
    auto files = state_.config->GetExtraFiles(ctx_);
    if (!files) return FailWrap(std::move(files).error(), "failed to get extra files");
    for (auto& [rel_path, file] : *files) {
      auto bytes = file.ReadAll();
      if (!bytes)
        return FailWrap(std::move(bytes).error(), "failed to read extra file {}", rel_path);
      if (auto closed = file.Close(); !closed) {
        return FailWrap(std::move(closed).error(), "failed to close extra file {}", rel_path);
      }
      module.AddExtraFile(rel_path, std::move(*bytes));
    }
    return {};
  }

  const Context& ctx_;
  const TransformState& state_;
};

// The module names of the local-path directories kept at the root, by absolute directory, in
// the order of the module calls: the directory's base name, or, when that name is taken by a
// generated module or by another directory, the base name followed by "-" and the short hash of
// the directory's path relative to the source directory.
std::map<std::string, std::string> NameLocalDirectories(const TransformState& state,
                                                        ModuleNames& names) {
  std::map<std::string, std::string> dir_names;
  for (const parser::ModuleCallHCLBlock& call : state.config->ModuleCallHCLBlocks()) {
    if (!state.ToAssignAtRoot(call) || !call.IsLocalPathModule()) continue;
    const auto& dir = call.GetLocalAbsolutePath();
    if (!dir || dir_names.contains(*dir)) continue;
    const std::string base = base::paths::Base(*dir);
    std::string name = base;
    if (names.Taken(name)) {
      auto rel = base::paths::Rel(state.config->GetSourceAbsolutePath(), *dir);
      const std::string hashed = base + "-" + utils::ShortHash(rel ? *rel : *dir);
      name = hashed;
      for (int n = 2; names.Taken(name); ++n) name = fmt::format("{}-{}", hashed, n);
    }
    names.Claim(name, *dir);
    dir_names.emplace(*dir, std::move(name));
  }
  return dir_names;
}

Result<void> ClaimGeneratedNames(const TransformState& state, ModuleNames& names) {
  const parser::TFConfiguration& config = *state.config;
  for (const auto& block : config.ResourceHCLBlocks()) {
    KELVANE_CHECK(names.ClaimGenerated(block.GetHCLBlockAddress()));
  }
  for (const auto& block : config.DataHCLBlocks()) {
    KELVANE_CHECK(names.ClaimGenerated(block.GetHCLBlockAddress()));
  }
  for (const auto& block : config.ModuleCallHCLBlocks()) {
    if (!state.ToAssignAtRoot(block))
      KELVANE_CHECK(names.ClaimGenerated(block.GetHCLBlockAddress()));
  }
  return {};
}

Result<void> AddGeneratedModule(const ModuleBuilder& builder, const parser::TFHCLBlock& block,
                                const parser::HCLBlockAddress& address, LocalModulesIndex& index) {
  auto module = builder.Build(block, address);
  if (!module) return FailWrap(std::move(module).error(), "failed to modularize block {}", address);
  const std::string name = (*module)->Name();
  index.insert_or_assign(name, LocalModuleRef(std::move(*module), {address}));
  return {};
}

Result<void> AddLocalPathModule(const parser::ModuleCallHCLBlock& call,
                                const std::map<std::string, std::string>& dir_names,
                                std::set<std::string>& seen, LocalModulesIndex& index) {
  const parser::HCLBlockAddress address = call.GetHCLBlockAddress();
  const auto& dir = call.GetLocalAbsolutePath();
  if (!dir || !dir_names.contains(*dir)) {
    return Fail("failed to get local absolute path for module {}", address);
  }
  const std::string& name = dir_names.at(*dir);
  if (seen.contains(*dir)) {
    auto it = index.find(name);
    if (it == index.end())
      return Fail("internal error: local module ref not found for {}", address);
    it->second.AddBlockAddress(address);
    return {};
  }
  seen.insert(*dir);
  auto module = std::make_shared<LocalModule>(name);
  if (auto imported = module->ImportModuleFilesFromDir(*dir, ""); !imported) {
    return FailWrap(std::move(imported).error(), "failed to import module files from dir {} for {}",
                    *dir, address);
  }
  index.insert_or_assign(name, LocalModuleRef(std::move(module), {address}));
  return {};
}

}  // namespace

Result<LocalModulesIndex> BuildLocalModulesIndex(const Context& ctx, const TransformState& state) {
  const parser::TFConfiguration& config = *state.config;
  ModuleNames names;
  KELVANE_CHECK(ClaimGeneratedNames(state, names));
  const std::map<std::string, std::string> dir_names = NameLocalDirectories(state, names);

  const ModuleBuilder builder(ctx, state);
  const size_t wrappable = config.ResourceHCLBlocks().size() + config.DataHCLBlocks().size() +
                           config.ModuleCallHCLBlocks().size();
  LocalModulesIndex index;
  index.reserve(wrappable);
  state.wrapped_blocks.reserve(wrappable);
  std::set<std::string> seen;
  // Resources, then data sources, then module calls, each in stored order: the order of the
  // configuration's visit, whose shared blocks and addresses need no copying.
  auto add = [&](const parser::HCLBlockAddress& address,
                 const parser::TFHCLBlock& block) -> Result<void> {
    if (block.Is<parser::ResourceHCLBlock>() || block.Is<parser::DataHCLBlock>()) {
      return AddGeneratedModule(builder, block, address, index);
    }
    const auto* call = block.As<parser::ModuleCallHCLBlock>();
    if (call == nullptr) return {};
    if (!state.ToAssignAtRoot(block)) return AddGeneratedModule(builder, block, address, index);
    if (!call->IsLocalPathModule()) {
      lib::GetLogger(ctx).Debug("can't find module files since the module is not a local module",
                                {{"block_address", address.String()}});
      return {};
    }
    return AddLocalPathModule(*call, dir_names, seen, index);
  };
  Result<void> added;
  config.IterTFBlocks([&](const parser::HCLBlockAddress& address, const parser::TFHCLBlock& block) {
    added = add(address, block);
    return added.has_value();
  });
  KELVANE_CHECK(added);
  return index;
}

RemoteModulesIndex BuildRemoteModulesIndex(const TransformState& state) {
  RemoteModulesIndex index;
  for (const auto& call : state.config->ModuleCallHCLBlocks()) {
    if (state.ToAssignAtRoot(call) && !call.IsLocalPathModule()) {
      index.insert_or_assign(call.GetHCLBlockAddress(), call.ModuleSource());
    }
  }
  return index;
}

}  // namespace kelvane::transformer::internal
