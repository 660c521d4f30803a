// Top-level block parsing: every block of a .tf file is classified by its type word and label
// count and stored in the list of its kind. Locals and terraform blocks are split into one
// block per value or item, each re-parsed from a small synthetic text of its own.

#include <set>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/paths.hpp"
#include "hcl/to_json.hpp"
#include "lib/logger.hpp"
#include "parser/configuration.hpp"

namespace kelvane::parser {

namespace {

// Pairs a type word with the exact label count its blocks must have and the warning that is logged
// when the count differs.
struct LabelRule {
  std::string_view type;
  size_t labels;
  std::string_view warning;
};

// AddBlock stores a block by kind only if its type word has a row here. A new row also needs a
// branch of its own in AddBlock, because the last else there stores whatever is left as a moved
// block.
constexpr LabelRule kLabelRules[] = {
    {kResourceBlockType, 2, "Resource block has invalid labels; classifying block as unclassified"},
    {kDataBlockType, 2, "Data block has invalid labels; classifying block as unclassified"},
    {kOutputBlockType, 1, "Output block has invalid labels; classifying block as unclassified"},
    {kVariableBlockType, 1, "Variable block has invalid labels; classifying block as unclassified"},
    {kModuleBlockType, 1, "Module block has invalid labels; classifying block as unclassified"},
    {kProviderBlockType, 1, "Provider block has invalid labels; classifying block as unclassified"},
    {kLocalsBlockType, 0, "Locals block has invalid labels; classifying block as unclassified"},
    {kTerraformBlockType, 0,
     "Terraform block has invalid labels; classifying block as unclassified"},
    {kMovedBlockType, 0, "Moved block has invalid labels; classifying block as unclassified"},
};

// The comparison is exact and case-sensitive, so `Resource` finds no rule although `resource`
// does. The returned pointer refers to the constant table and stays valid for the whole run; null
// means the type word has no rule.
const LabelRule* FindLabelRule(std::string_view type) {
  for (const LabelRule& rule : kLabelRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

std::vector<std::string> Labels(const hcl::Block& block) {
  return {block.labels().begin(), block.labels().end()};
}

// The block is a reference into the tree that the file owns, which is why the two travel together.
// Every list that keeps a block as it was written builds its entry here; locals and terraform
// items build theirs from a synthetic file instead.
BaseTFHCLBlock MakeBase(const std::shared_ptr<const hcl::File>& file, const hcl::Block& block,
                        const std::string& source_file) {
  return BaseTFHCLBlock(file, block, TFBlockType(std::string(block.type())), Labels(block),
                        source_file);
}

}  // namespace

// Reads through cache_ and not with a plain parse, because FetchContentFromRange later looks up
// the same file by the name in a range. An error in the diagnostics ends the call before any block
// of the file is stored.
Result<void> TFConfiguration::ParseTFFile(const Context& ctx, const std::string& path) {
  lib::GetLogger(ctx).Debug("Parsing HCL file", {{"file_path", path}});
  hcl::ParseResult parsed = cache_.ParseFile(path);
  if (parsed.diagnostics.HasErrors()) {
    return Fail("failed to parse HCL file {}: {}", path, parsed.diagnostics.String());
  }
  return AddBlocks(ctx, parsed.file);
}

// Does the same as ParseTFFile for text already in memory. The path becomes the name the cache
// files the bytes under, so ranges, error messages and the source file name of each block all
// derive from it.
Result<void> TFConfiguration::ParseTFBytes(const Context& ctx, const std::string& path,
                                           std::string bytes) {
  lib::GetLogger(ctx).Debug("Parsing HCL file", {{"file_path", path}});
  hcl::ParseResult parsed = cache_.ParseBytes(std::move(bytes), path);
  if (parsed.diagnostics.HasErrors()) {
    return Fail("failed to parse HCL file {}: {}", path, parsed.diagnostics.String());
  }
  return AddBlocks(ctx, parsed.file);
}

// Stops at the first block that fails. Blocks stored before it stay in their lists, so after an
// error the configuration holds part of the file.
Result<void> TFConfiguration::AddBlocks(const Context& ctx,
                                        const std::shared_ptr<const hcl::File>& file) {
  index_.reset();  // made again, with these blocks, on the next visit or look-up
  // Only the last path element is kept: /src/infra/main.tf is recorded as main.tf.
  const std::string source_file = base::paths::Base(file->filename.view());
  for (const hcl::Block& block : file->body->blocks()) {
    KELVANE_CHECK(AddBlock(ctx, file, block, source_file));
  }
  return {};
}

// Decides in two steps, first by type word and then by label count, and only afterwards picks a
// list. A block that fails either step is kept as unclassified and is not an error; errors come
// only from the module, locals and terraform branches.
Result<void> TFConfiguration::AddBlock(const Context& ctx,
                                       const std::shared_ptr<const hcl::File>& file,
                                       const hcl::Block& block, const std::string& source_file) {
  const LabelRule* rule = FindLabelRule(block.type());
  if (rule == nullptr) {
    // An unknown type word, such as `check`, is stored without a warning.
    unclassified_.emplace_back(MakeBase(file, block, source_file));
    return {};
  }
  // These two announce themselves before their labels are checked.
  if (block.type() == kTerraformBlockType) lib::GetLogger(ctx).Debug("Parsing terraform block");
  if (block.type() == kMovedBlockType) lib::GetLogger(ctx).Debug("Parsing moved block");
  // The branches below read labels()[0] and labels()[1] without a check of their own, so this
  // comparison has to come first. `resource "single" {}` has one label against two and leaves
  // here.
  if (block.labels().size() != rule->labels) {
    // Built before the warning because the warning prints its address, and moved into the list
    // only after that.
    BaseTFHCLBlock base = MakeBase(file, block, source_file);
    lib::GetLogger(ctx).Warn(rule->warning,
                             {{"expected_label_count", rule->labels},
                              {"actual_label_count", block.labels().size()},
                              {"labels", Labels(block)},
                              {"source_file", source_file},
                              {"block_address", base.GetHCLBlockAddress().String()}});
    unclassified_.emplace_back(std::move(base));
    return {};
  }
  const std::string_view type = block.type();
  // The attributes of the per-block debug lines are only made when they are written.
  const lib::Logger log = lib::GetLogger(ctx);
  const bool debug = log.Enabled(lib::Level::kDebug);
  if (type == kResourceBlockType) {
    if (debug) {
      log.Debug("Parsing resource block",
                {{"resource_type", block.labels()[0]}, {"identifier", block.labels()[1]}});
    }
    resources_.emplace_back(MakeBase(file, block, source_file));
  } else if (type == kDataBlockType) {
    if (debug) {
      log.Debug("Parsing data block",
                {{"resource_type", block.labels()[0]}, {"identifier", block.labels()[1]}});
    }
    data_.emplace_back(MakeBase(file, block, source_file));
  } else if (type == kOutputBlockType) {
    if (debug) log.Debug("Parsing output block", {{"output_name", block.labels()[0]}});
    outputs_.emplace_back(MakeBase(file, block, source_file));
  } else if (type == kVariableBlockType) {
    if (debug) log.Debug("Parsing variable block", {{"variable_name", block.labels()[0]}});
    variables_.emplace_back(MakeBase(file, block, source_file));
  } else if (type == kProviderBlockType) {
    // Built ahead of its log line, since the name and alias are read from the finished provider
    // and not from the raw labels. The move must stay after the logging.
    ProviderHCLBlock provider(MakeBase(file, block, source_file));
    lib::GetLogger(ctx).Debug("Parsing provider block", {{"provider_name", provider.ProviderName()},
                                                         {"alias", provider.Alias()}});
    providers_.push_back(std::move(provider));
  } else if (type == kModuleBlockType) {
    return AddModuleBlock(ctx, file, block, source_file);
  } else if (type == kLocalsBlockType) {
    return AddLocalsBlock(ctx, block, source_file);
  } else if (type == kTerraformBlockType) {
    return AddTerraformBlock(ctx, block, source_file);
  } else {
    // Only moved blocks reach this else, because every other type in kLabelRules has a branch
    // above.
    moved_.emplace_back(MakeBase(file, block, source_file));
  }
  return {};
}

// Works out the source, then the call metadata, then the inputs, and appends to module_calls_ only
// when all three succeeded, so a failing module leaves no entry behind.
Result<void> TFConfiguration::AddModuleBlock(const Context& ctx,
                                             const std::shared_ptr<const hcl::File>& file,
                                             const hcl::Block& block,
                                             const std::string& source_file) {
  const std::string name(block.labels()[0]);
  lib::GetLogger(ctx).Debug("Parsing module block", {{"identifier", name}});
  lib::GetLogger(ctx).Debug("Parsing module call metadata", {{"identifier", name}});
  TFModuleSource source;
  // A missing source and one that is not a constant string both turn into an empty text here, so
  // `source = var.s` and `source = ""` end in the same error below.
  source.Source = ConstantStringAttribute(*block.body, "source").value_or("");
  // Stays optional on purpose: a module without a version holds no value, while `version = ""`
  // holds an empty string, and the two remain distinguishable.
  source.Version = ConstantStringAttribute(*block.body, "version");
  if (source.Source.empty()) {
    return FailWrap(MakeError("module block {} has no source", name),
                    "failed to get module source for module {}", name);
  }
  // Relative sources are resolved against the configuration's own directory: `./m` under
  // /src/infra gives /src/infra/m.
  auto meta = NewModuleCallMetaFromSource(std::move(source), GetSourceAbsolutePath());
  if (!meta) return FailWrap(meta.error(), "failed to get module source for module {}", name);
  auto configuration = ModuleConfiguration(ctx, block, name);
  if (!configuration) {
    return FailWrap(configuration.error(), "failed to get module configuration for module {}",
                    name);
  }
  module_calls_.emplace_back(MakeBase(file, block, source_file), std::move(*configuration),
                             std::move(*meta));
  return {};
}

// Turns the module body into JSON by parsing its text again as a file of its own, because the
// converter takes a file and not a body. A body with source, version and `name = "x"` ends up as
// an object holding only name.
Result<nlohmann::json> TFConfiguration::ModuleConfiguration(const Context& ctx,
                                                            const hcl::Block& block,
                                                            const std::string& name) {
  lib::GetLogger(ctx).Debug("Parsing module configuration", {{"identifier", name}});
  auto content = FetchContentFromRange(block.body->src_range);
  if (!content) {
    return FailWrap(content.error(), "failed to fetch module content from range {}",
                    block.body->src_range.String());
  }
  std::string_view text = *content;
  // Takes off one brace at each end, so the attributes become top-level ones. Inner braces
  // survive: `{ a = {} }` leaves ` a = {} `.
  if (text.starts_with('{')) text.remove_prefix(1);
  if (text.ends_with('}')) text.remove_suffix(1);
  // Parsed on its own, outside the file cache.
  hcl::ParseResult parsed = hcl::ParseConfig(std::string(text), "");
  if (parsed.diagnostics.HasErrors()) {
    return Fail("failed to parse configuration for module {}: {}", name,
                parsed.diagnostics.String());
  }
  auto inputs = hcl::ConvertHCLToJSON(*parsed.file);
  if (!inputs) {
    return FailWrap(inputs.error(), "failed to convert data HCL to JSON for module {}", name);
  }
  // Both values are already held by the call metadata. Erasing a key that is absent does nothing,
  // so a module without a version needs no check; other arguments, such as count, remain among the
  // inputs.
  inputs->erase("source");
  inputs->erase("version");
  return std::move(*inputs);
}

// Parses the text through cache_ under a generated name, so that ranges inside the new tree can be
// turned back into text by FetchContentFromRange. The block pointer in the result points into the
// file beside it and must not outlive that file.
Result<TFConfiguration::SyntheticBlock> TFConfiguration::ParseSyntheticBlock(
    std::string_view base_name, std::string text, const std::string& source_file,
    std::string_view count_error) {
  // A repeated name (one local in two locals blocks, required_version in two files) gets a
  // suffix that no identifier can contain, so that every item keeps its own parse.
  int& uses = synthetic_names_[std::string(base_name)];
  // A name seen for the first time starts at zero in the map, so its first use counts as 1. The
  // base name local_k gives local_k.tf first and local_k#2.tf the second time.
  ++uses;
  std::string name =
      uses == 1 ? fmt::format("{}.tf", base_name) : fmt::format("{}#{}.tf", base_name, uses);
  hcl::ParseResult parsed = cache_.ParseBytes(std::move(text), name);
  if (parsed.diagnostics.HasErrors()) {
    // Names the user's file and not the generated one, which the user has never seen.
    return Fail("failed to parse HCL file {}: {}", source_file, parsed.diagnostics.String());
  }
  if (parsed.file->body->blocks().size() != 1) return Fail("{}", count_error);
  return SyntheticBlock{parsed.file, &parsed.file->body->blocks()[0]};
}

// Wraps the original text of one expression in a new block: the local `b = "x"` becomes `locals
// {`, `  b = "x"` and `}` on three lines. The text is shared because the stored block keeps it
// while the parser receives a copy.
Result<std::shared_ptr<const std::string>> TFConfiguration::SyntheticAttributeText(
    const hcl::Attribute& attribute, std::string_view block_type, std::string_view what) const {
  const hcl::SourceRange& range = attribute.expr->span();
  auto expression = FetchContentFromRange(range);
  if (!expression) {
    return FailWrap(expression.error(), "failed to fetch content for {} '{}' expression range {}",
                    what, attribute.name(), range.String());
  }
  return std::make_shared<const std::string>(
      fmt::format("{} {{\n  {} = {}\n}}\n", block_type, attribute.name(), *expression));
}

// Stores one entry per attribute, each with a tree of its own. Only attributes are read, so a
// nested block inside locals adds nothing. An error ends the loop with the earlier locals already
// stored.
Result<void> TFConfiguration::AddLocalsBlock(const Context& ctx, const hcl::Block& block,
                                             const std::string& source_file) {
  for (const hcl::Attribute* attribute : block.body->SortedAttributes()) {
    const std::string key(attribute->name());
    lib::GetLogger(ctx).Debug("Parsing local block", {{"local", key}});
    KELVANE_TRY(auto text, SyntheticAttributeText(*attribute, kLocalsBlockType, "local"));
    KELVANE_TRY(SyntheticBlock local,
                ParseSyntheticBlock(fmt::format("local_{}", key), *text, source_file,
                                    "internal error: locals block should have exactly 1 local"));
    // Looks the attribute up again in the new tree. The stored expression must belong to the
    // synthetic file, since its ranges then match the text that is stored with it.
    const hcl::Attribute* own = local.block->body->FindAttribute(key);
    if (own == nullptr) return Fail("internal error: locals block should have exactly 1 local");
    // Moving local.file hands over ownership without touching the tree, so local.block and
    // own->expr still point to valid nodes.
    locals_.emplace_back(
        BaseTFHCLBlock(std::move(local.file), *local.block,
                       TFBlockType(std::string(kLocalsBlockType)), {}, source_file),
        key, own->expr, std::move(text));
  }
  return {};
}

// Handles all attributes first and the nested blocks second, whatever their order in the source. A
// required_version written below a backend block therefore still becomes the earlier item.
Result<void> TFConfiguration::AddTerraformBlock(const Context& ctx, const hcl::Block& block,
                                                const std::string& source_file) {
  static constexpr std::string_view kCountError =
      "internal error: terraform block should have exactly 1 block";
  // Shared ending of both loops. It runs only after the item has been parsed and its config
  // accepted, so a rejected item is never stored.
  auto store = [&](SyntheticBlock item, TerraformBlockConfig config,
                   std::shared_ptr<const std::string> text) {
    terraform_.emplace_back(
        BaseTFHCLBlock(std::move(item.file), *item.block,
                       TFBlockType(std::string(kTerraformBlockType)), {}, source_file),
        std::move(config), std::move(text));
  };
  for (const hcl::Attribute* attribute : block.body->SortedAttributes()) {
    const std::string name(attribute->name());
    lib::GetLogger(ctx).Debug("Parsing terraform block attribute", {{"attribute", name}});
    KELVANE_TRY(auto text,
                SyntheticAttributeText(*attribute, kTerraformBlockType, "terraform block"));
    KELVANE_TRY(SyntheticBlock item, ParseSyntheticBlock(fmt::format("terraform_block_{}_{}", name,
                                                                     base::ShortHash(name)),
                                                         *text, source_file, kCountError));
    // A name outside the accepted attributes makes this fail, and with it the whole parse; `foo =
    // 1` is not skipped or kept as unclassified.
    KELVANE_TRY(TerraformBlockConfig config, NewTerraformConfig(name, kTFConfigTypeAttribute));
    store(std::move(item), std::move(config), std::move(text));
  }
  // The index is needed for the hash below. It counts nested blocks of all types, so a backend
  // after one required_providers block is hashed as backend_1, and two backend blocks in one
  // terraform block get different names.
  for (size_t index = 0; index < block.body->blocks().size(); ++index) {
    const hcl::Block& nested = block.body->blocks()[index];
    lib::GetLogger(ctx).Debug("Parsing terraform block nested block",
                              {{"nested_block_type", nested.type()}});
    const hcl::SourceRange range = nested.span();
    auto content = FetchContentFromRange(range);
    if (!content) {
      return FailWrap(content.error(),
                      "failed to fetch content for terraform block '{}' nested "
                      "block range {}",
                      nested.type(), range.String());
    }
    // Only the first line of the nested text receives the two spaces; the following lines keep the
    // indentation they had in the source.
    auto text =
        std::make_shared<const std::string>(fmt::format("terraform {{\n  {}\n}}\n", *content));
    std::string hash = base::ShortHash(fmt::format("{}_{}", nested.type(), index));
    KELVANE_TRY(SyntheticBlock item,
                ParseSyntheticBlock(fmt::format("terraform_block_{}_{}", nested.type(), hash),
                                    *text, source_file, kCountError));
    KELVANE_TRY(TerraformBlockConfig config,
                NewTerraformConfig(nested.type(), kTFConfigTypeNestedBlock));
    store(std::move(item), std::move(config), std::move(text));
  }
  return {};
}

// Returns a view into the bytes of the cached file, not a copy, so it is valid only as long as
// that file is. The end offset is exclusive.
Result<std::string_view> TFConfiguration::FetchContentFromRange(const hcl::Range& range) const {
  std::shared_ptr<const hcl::File> file = cache_.FindByRange(range);
  if (!file) return Fail("no content found for the given range {}", range.String());
  // Offsets are signed, so the size is converted to the same type and negative offsets can be
  // rejected by plain comparison.
  const auto size = static_cast<int>(file->bytes->size());
  // An offset equal to the size is accepted, so an empty range at the end of the file gives an
  // empty text. A reversed range is refused before its negative length could reach substr.
  if (range.start.byte < 0 || range.end.byte < 0 || range.start.byte > size ||
      range.end.byte > size || range.end.byte < range.start.byte) {
    return Fail("range {} is not within the bounds of the file {}", range.String(),
                file->filename.view());
  }
  return std::string_view(*file->bytes).substr(range.start.byte, range.end.byte - range.start.byte);
}

// Looks the file up by name and byte offsets alone; the line and column values of 1 are fillers.
// Real positions are worked out only when the text could not be fetched and the error has to show
// them.
Result<std::string_view> TFConfiguration::FetchContentFromRange(
    const hcl::SourceRange& range) const {
  const hcl::Range bytes{range.filename.name(), hcl::Pos{1, 1, range.start.byte},
                         hcl::Pos{1, 1, range.end.byte}};
  std::shared_ptr<const hcl::File> file = cache_.FindByRange(bytes);
  const std::optional<std::string_view> text = file ? file->SourceText(range) : std::nullopt;
  if (!text) return FetchContentFromRange(range.Resolve());  // fails, with lines and columns
  return *text;
}

// Counts backend items over all files, which is why it can only run after parsing and is no part
// of AddBlock. The set lists each file once and in sorted order, so two backends in main.tf give a
// count of 2 but a single name.
Result<void> TFConfiguration::Validate() const {
  size_t count = 0;
  std::set<std::string> files;
  for (const TerraformHCLBlock& item : terraform_) {
    if (!item.IsBlockBackend()) continue;
    ++count;
    files.insert(item.GetSourceFileName());
  }
  if (count < 2) return {};
  return Fail(
      "invalid terraform configuration: found {} backend blocks in source files [{}]; "
      "only one state backend is allowed",
      count, fmt::join(files, ", "));
}

}  // namespace kelvane::parser
