#include "importer/local/module_calls_file.hpp"

#include <algorithm>
#include <vector>

#include "base/worker_pool.hpp"
#include "hcl/writer.hpp"
#include "importer/local/hcl_value_text.hpp"
#include "transformer/generated_text_check.hpp"

namespace kelvane::importer::local {
namespace {

// "[module.a,module.b,]": every element, the last included, followed by a comma.
std::string DependsOnList(const std::vector<transformer::DependsOnRef>& refs) {
  std::string out = "[";
  for (const auto& ref : refs) out += "module." + ref.ParentBlockIdentifier + ",";
  out += "]";
  return out;
}

// One line per configuration of the called module: "{\n aws.alt = aws.west\n}".
std::string ProvidersMap(const std::vector<transformer::ProviderRef>& refs) {
  std::string out = "{\n";
  for (const auto& ref : refs) out += ref.ConfigurationName() + " = " + ref.Reference() + "\n";
  out += "}";
  return out;
}

Result<void> WriteModuleCall(hcl::write::Body& file, const transformer::ModuleCall& call,
                             const LocalModuleMetadata& module) {
  hcl::write::Body& body = file.AppendBlock("module", {call.Identifier()}).body();
  body.SetAttributeString("source", module.source);
  if (module.version) body.SetAttributeString("version", *module.version);
  // nlohmann keeps object keys in byte order.
  for (const auto& [name, value] : call.ModuleConfig().items()) {
    auto text = TokensForValue(value);
    if (!text) {
      // nlohmann's dump: base::WriteJson refuses the values (non-finite numbers, bytes) that fail.
      return FailWrap(text.error(), "failed to convert value {} to hcl tokens",
                      value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    body.SetAttributeRaw(name, hcl::write::TokensFromSource(*text));
  }
  // An input of the same name keeps its place and takes the meta-argument's value.
  if (!call.DependsOnRefs().empty()) {
    body.SetAttributeRaw("depends_on",
                         hcl::write::TokensFromSource(DependsOnList(call.DependsOnRefs())));
  }
  if (!call.ProviderRefs().empty()) {
    body.SetAttributeRaw("providers",
                         hcl::write::TokensFromSource(ProvidersMap(call.ProviderRefs())));
  }
  file.AppendNewline();
  return {};
}

}  // namespace

Result<std::string> RenderModuleCallsFile(const transformer::ModuleCallIndex& index,
                                          const BlockToLocalModuleMetadata& modules) {
  std::vector<std::pair<std::string, const parser::HCLBlockAddress*>> addresses;
  addresses.reserve(index.size());
  for (const auto& [address, call] : index) addresses.emplace_back(address.String(), &address);
  std::sort(addresses.begin(), addresses.end());

  // Each block is laid out on its own: indentation and alignment never reach past a block's
  // closing line, so the text is the same as laying out the whole file at once, without
  // holding the tokens of every block together. The blocks are laid out in parallel.
  std::vector<std::string> texts(addresses.size());
  KELVANE_CHECK(base::ParallelFor(addresses.size(), [&](std::size_t i) -> Result<void> {
    const parser::HCLBlockAddress& address = *addresses[i].second;
    const auto module = modules.find(address);
    if (module == modules.end() || module->second == nullptr) {
      return Fail("internal error: no module found for block {}", address);
    }
    hcl::write::File file;
    KELVANE_CHECK(WriteModuleCall(file.body(), index.at(address), *module->second));
    texts[i] = file.Render();
    return {};
  }));
  // A text of whole blocks parses when each of its blocks parses alone; the blocks are checked
  // in parallel, and a failure is reported from the whole text, with its line numbers.
  const Result<void> blocks_parse =
      base::ParallelFor(texts.size(), [&](std::size_t i) -> Result<void> {
        return transformer::CheckGeneratedHcl("main.tf", texts[i]);
      });
  std::size_t size = 0;
  for (const std::string& text : texts) size += text.size();
  std::string text;
  text.reserve(size);
  for (const std::string& block : texts) text += block;
  if (!blocks_parse) {
    KELVANE_CHECK(transformer::CheckGeneratedHcl("main.tf", text));
    return Fail(blocks_parse.error());
  }
  return text;
}

}  // namespace kelvane::importer::local
