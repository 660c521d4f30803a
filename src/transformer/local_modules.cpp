// The local-modules and remote-modules steps: one generated module per wrapped block, one module
// per local-path directory kept at the root, and the remote module calls kept at the root.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash.hpp"
#include "base/paths.hpp"
#include "base/worker_pool.hpp"
#include "hcl/eval.hpp"
#include "hcl/writer.hpp"
#include "lib/logger.hpp"
#include "transformer/generated_text_check.hpp"
#include "transformer/state.hpp"

namespace kelvane::transformer::internal {
namespace {

constexpr std::string_view kNestedModuleDir = "module";
constexpr std::string_view kNestedModuleSourceLine = "source = \"./module\"";

// The byte offset where the line holding `offset` starts, when only blanks stand between the
// two.
std::optional<std::size_t> BlankLineStart(std::string_view text, std::size_t offset) {
  std::size_t start = offset;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  if (start == 0 || text[start - 1] == '\n') return start;
  return std::nullopt;
}

// The byte offset just past the line break that ends the line holding `offset`, when only
// blanks and a line comment stand between the two.
std::optional<std::size_t> BlankLineEnd(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  const std::string_view rest = text.substr(end);
  if (rest.starts_with('#') || rest.starts_with("//")) {
    end = std::min(text.find('\n', end), text.size());
  }
  if (text.substr(end).starts_with("\r\n")) return end + 2;
  if (text.substr(end).starts_with('\n')) return end + 1;
  return std::nullopt;
}

// An edit of a top-level attribute of `block`, whose text starts at `origin` in its file. An
// attribute on a line of its own is replaced by the line `replacement` with two spaces of
// indentation, or, when `replacement` is empty, removed with its whole line: indentation,
// a comment behind it and the line break. One that shares its line has only its own text
// replaced or removed.
std::optional<TextEdit> AttributeEdit(std::string_view text, int origin, const hcl::Block& block,
                                      std::string_view name, std::string_view replacement) {
  if (!block.body) return std::nullopt;
  const hcl::Attribute* attribute = block.body->FindAttribute(name);
  if (attribute == nullptr) return std::nullopt;
  const int begin_byte = attribute->src_range().start.byte - origin;
  const int end_byte = attribute->src_range().end.byte - origin;
  if (begin_byte < 0 || end_byte < begin_byte || static_cast<std::size_t>(end_byte) > text.size()) {
    return std::nullopt;
  }
  const auto begin = static_cast<std::size_t>(begin_byte);
  const auto end = static_cast<std::size_t>(end_byte);
  const std::optional<std::size_t> line_start = BlankLineStart(text, begin);
  if (!line_start) return TextEdit{begin, end, std::string(replacement)};
  if (!replacement.empty()) return TextEdit{*line_start, end, "  " + std::string(replacement)};
  return TextEdit{*line_start, BlankLineEnd(text, end).value_or(end), ""};
}

bool Inside(const TextEdit& inner, const TextEdit& outer) {
  return inner.begin >= outer.begin && inner.end <= outer.end;
}

// parser::AsModuleCall_Local_HCLBlock(block).has_value(), without copying the block.
bool IsLocalModuleCall(const parser::TFHCLBlock& block) {
  const auto* call = block.As<parser::ModuleCallHCLBlock>();
  return call != nullptr && call->IsLocalPathModule() && call->GetLocalAbsolutePath().has_value();
}

// A local value or block that a wrapped block refers to, and the variable that replaces it.
struct Referred {
  parser::HCLBlockAddress address;
  const analyzer::ReferencedBlock* reference;
  std::string variable_name;
};

// The variables of one generated module must have distinct names, or one input would feed two
// uses: suggested names can come out equal (local.a__b and local.a_b, aws_x__y.z and aws_x_y.z,
// var.locals_foo and local.foo). The module's own variables keep their names; the suggested
// names are taken in the byte order of their reference texts, and one already taken gets the
// first free suffix "_2", "_3", ...
void MakeVariableNamesDistinct(const analyzer::AnalyzedHCLBlock& analyzed,
                               std::vector<Referred>& locals, std::vector<Referred>& others) {
  std::set<std::string> taken;
  for (const auto& reference : analyzed.VariableReferences()) taken.insert(reference.variable_used);
  std::vector<std::pair<std::string, Referred*>> ordered;
  ordered.reserve(locals.size() + others.size());
  for (auto* list : {&locals, &others}) {
    for (Referred& r : *list) ordered.emplace_back(r.reference->GetBlockTFRef(), &r);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [_, r] : ordered) {
    std::string name = r->variable_name;
    for (int n = 2; taken.contains(name); ++n) name = fmt::format("{}_{}", r->variable_name, n);
    taken.insert(name);
    r->variable_name = std::move(name);
  }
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

  // The referred local values and blocks in replacement order, each with its variable name.
  std::vector<Referred> referred_locals, referred_others;
  analyzed.IterLocalReferencesV2ForStringReplacement(
      [&](const parser::HCLBlockAddress& address, const analyzer::LocalReferenceV2& reference) {
        referred_locals.push_back({address, &reference, reference.SuggestedVariableName()});
        return true;
      });
  analyzed.IterIOtherBlockReferencesV2ForStringReplacement(
      [&](const parser::HCLBlockAddress& address, const analyzer::IOtherBlockReference& reference) {
        referred_others.push_back({address, &reference, reference.SuggestedVariableName()});
        return true;
      });
  MakeVariableNamesDistinct(analyzed, referred_locals, referred_others);

  // Every rewrite remembers which use it belongs to (a resource has two spellings).
  WrappedBlock out;
  std::vector<ReferenceRewrite> rewrites;
  std::vector<std::pair<bool, std::size_t>> owner;  // (is local, index into uses)
  std::vector<WrappedBlock::Use> locals, others;
  rewrites.reserve(referred_locals.size() + 2 * referred_others.size());
  owner.reserve(referred_locals.size() + 2 * referred_others.size());
  locals.reserve(referred_locals.size());
  others.reserve(referred_others.size());
  for (const Referred& r : referred_locals) {
    rewrites.push_back(
        MakeReferenceRewrite(r.reference->GetBlockTFRef(), "var." + r.variable_name));
    owner.emplace_back(true, locals.size());
    locals.push_back({r.address, r.variable_name});
  }
  for (const Referred& r : referred_others) {
    for (ReferenceRewrite& rewrite :
         RewritesFor(r.reference->ParserHCLBlock(), "var." + r.variable_name)) {
      rewrites.push_back(std::move(rewrite));
      owner.emplace_back(false, others.size());
    }
    others.push_back({r.address, r.variable_name});
  }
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
  const hcl::SourceRange range = block.Base().Range();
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

// The files of the local module directory `dir` of the block at `address`, added to `module`
// under `prefix`; the directories outside it that its calls reach come along, which is said.
Result<void> ImportModuleDirectory(const Context& ctx, const TransformState& state,
                                   LocalModule& module, const std::string& dir,
                                   std::string_view prefix,
                                   const parser::HCLBlockAddress& address) {
  auto carried =
      module.ImportModuleFilesFromDir(ctx, dir, state.config->GetSourceAbsolutePath(), prefix);
  if (!carried) {
    return FailWrap(std::move(carried).error(), "failed to import module files from dir {} for {}",
                    dir, address);
  }
  if (!carried->empty()) {
    lib::GetLogger(ctx).Info(
        "Copying the directories outside the module that its module calls reach into it",
        {{"block_address", address.String()}, {"module_dir", dir}, {"directories", *carried}});
  }
  return {};
}

// The names of the modules of one index. Names are compared in the form the platform gives
// its module templates (base::TFIdentifier), so two modules never share a template or a
// directory.
class ModuleNames {
 public:
  bool Taken(std::string_view name) const { return owners_.contains(base::TFIdentifier(name)); }
  void Claim(std::string_view name, std::string owner) {
    owners_.emplace(base::TFIdentifier(name), std::move(owner));
  }
  // Claims the generated module name of a wrapped block; two blocks that would share one fail
  // the import instead of one silently replacing the other.
  Result<void> ClaimGenerated(const parser::HCLBlockAddress& address) {
    const std::string key = base::TFIdentifier(GeneratedModuleName(address));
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
    auto module = std::make_shared<LocalModule>(GeneratedModuleName(address));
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
      KELVANE_CHECK(ImportModuleDirectory(ctx_, state_, *module, local->absolute_path,
                                          kNestedModuleDir, address));
    }
    module->MainTF() = ProviderRequirements(*analyzed) + wrapped.main_tf;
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
      const hcl::SourceRange range = reference->VariableBlock().Range();
      auto text = state_.config->FetchContentFromRange(range);
      if (!text) {
        return FailWrap(std::move(text).error(), "failed to fetch variable content from range {}",
                        range.String());
      }
      module.VariablesTF().append(*text).append("\n\n");
    }
    return {};
  }

  // A module that receives aliased provider configurations must declare them, or Terraform
  // refuses the providers map of its call: a terraform block whose required_providers entry
  // lists them as configuration_aliases, with the source the root gives that provider.
  std::string ProviderRequirements(const analyzer::AnalyzedHCLBlock& analyzed) const {
    std::vector<std::pair<std::string, std::vector<std::string>>> aliases;  // by provider name
    for (const auto& provider : analyzed.ProviderReferences()) {
      if (provider.alias.empty()) continue;
      auto entry = std::find_if(aliases.begin(), aliases.end(),
                                [&](const auto& e) { return e.first == provider.name; });
      if (entry == aliases.end()) entry = aliases.insert(aliases.end(), {provider.name, {}});
      const std::string reference = provider.name + "." + provider.alias;
      auto& list = entry->second;
      if (std::find(list.begin(), list.end(), reference) == list.end()) list.push_back(reference);
    }
    if (aliases.empty()) return "";
    std::string out = "terraform {\n  required_providers {\n";
    for (const auto& [name, references] : aliases) {
      out += fmt::format("    {} = {{\n", name);
      if (auto source = RootProviderSource(name)) {
        out += fmt::format("      source                = {}\n",
                           hcl::write::QuoteTemplateText(*source));
      }
      out +=
          fmt::format("      configuration_aliases = [{}]\n    }}\n", fmt::join(references, ", "));
    }
    out += "  }\n}\n\n";
    return out;
  }

  // The source that the root's required_providers gives a provider name, if any.
  std::optional<std::string> RootProviderSource(std::string_view name) const {
    for (const parser::TerraformHCLBlock& item : state_.config->TerraformHCLBlocks()) {
      if (item.Key() != "required_providers") continue;
      const hcl::Block& terraform = item.SyntaxBlock();
      if (!terraform.body) continue;
      for (const hcl::Block& nested : terraform.body->blocks()) {
        if (nested.type() != "required_providers" || !nested.body) continue;
        const hcl::Attribute* entry = nested.body->FindAttribute(name);
        const auto* object =
            entry && entry->expr ? entry->expr->As<hcl::ObjectConsExpr>() : nullptr;
        if (object == nullptr) continue;
        for (const hcl::ObjectConsItem& field : object->items()) {
          if (!field.key || !field.value || field.key->LiteralName() != "source") continue;
          if (auto source = hcl::ConstantString(*field.value)) return source;
        }
      }
    }
    return std::nullopt;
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
    // Each is copied from its file when the module is written, never held here.
    for (auto& [rel_path, file] : *files) {
      if (auto closed = file.Close(); !closed) {
        return FailWrap(std::move(closed).error(), "failed to close extra file {}", rel_path);
      }
      module.AddFileCopy(rel_path, file.Name());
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
    const std::string base = LocalDirectoryModuleName(*dir);
    std::string name = base;
    if (names.Taken(name)) {
      auto rel = base::paths::Rel(state.config->GetSourceAbsolutePath(), *dir);
      const std::string hashed = base + "-" + base::ShortHash(rel ? *rel : *dir);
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

// A generated module whose texts are still to be checked (CheckGeneratedModules).
struct UncheckedModule {
  const parser::HCLBlockAddress* address;
  std::shared_ptr<const LocalModule> module;
};

Result<void> AddGeneratedModule(const ModuleBuilder& builder, const parser::TFHCLBlock& block,
                                const parser::HCLBlockAddress& address, LocalModulesIndex& index,
                                std::vector<UncheckedModule>& unchecked) {
  auto module = builder.Build(block, address);
  if (!module) return FailWrap(std::move(module).error(), "failed to modularize block {}", address);
  unchecked.push_back({&address, *module});
  const std::string name = (*module)->Name();
  index.insert_or_assign(name, LocalModuleRef(std::move(*module), {address}));
  return {};
}

// Parses every generated text of `modules` (in parallel) and reports the first, in the order of
// the modules, that does not parse.
Result<void> CheckGeneratedModules(const std::vector<UncheckedModule>& modules) {
  constexpr std::size_t kFiles = 3;
  return base::ParallelFor(modules.size() * kFiles, [&](std::size_t i) -> Result<void> {
    const UncheckedModule& unchecked = modules[i / kFiles];
    const LocalModule& module = *unchecked.module;
    const std::pair<std::string_view, const std::string*> files[kFiles] = {
        {kMainTFFileName, &module.MainTF()},
        {kVariablesTFFileName, &module.VariablesTF()},
        {kOutputsTFFileName, &module.OutputsTF()}};
    const auto& [file_name, text] = files[i % kFiles];
    if (auto checked =
            CheckGeneratedHcl(fmt::format("{} of block {}", file_name, *unchecked.address), *text);
        !checked) {
      return FailWrap(std::move(checked).error(), "failed to modularize block {}",
                      *unchecked.address);
    }
    return {};
  });
}

Result<void> AddLocalPathModule(const Context& ctx, const TransformState& state,
                                const parser::ModuleCallHCLBlock& call,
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
  KELVANE_CHECK(ImportModuleDirectory(ctx, state, *module, *dir, "", address));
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
  std::vector<UncheckedModule> unchecked;
  unchecked.reserve(wrappable);
  // Resources, then data sources, then module calls, each in stored order: the order of the
  // configuration's visit, whose shared blocks and addresses need no copying.
  auto add = [&](const parser::HCLBlockAddress& address,
                 const parser::TFHCLBlock& block) -> Result<void> {
    if (block.Is<parser::ResourceHCLBlock>() || block.Is<parser::DataHCLBlock>()) {
      return AddGeneratedModule(builder, block, address, index, unchecked);
    }
    const auto* call = block.As<parser::ModuleCallHCLBlock>();
    if (call == nullptr) return {};
    if (!state.ToAssignAtRoot(block)) {
      return AddGeneratedModule(builder, block, address, index, unchecked);
    }
    if (!call->IsLocalPathModule()) {
      lib::GetLogger(ctx).Debug("can't find module files since the module is not a local module",
                                {{"block_address", address.String()}});
      return {};
    }
    return AddLocalPathModule(ctx, state, *call, dir_names, seen, index);
  };
  Result<void> added;
  config.IterTFBlocks([&](const parser::HCLBlockAddress& address, const parser::TFHCLBlock& block) {
    added = add(address, block);
    return added.has_value();
  });
  // The modules built before a failing block come first, as when each was checked at once.
  KELVANE_CHECK(CheckGeneratedModules(unchecked));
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
