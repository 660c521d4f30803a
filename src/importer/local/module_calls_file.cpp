#include "importer/local/module_calls_file.hpp"

#include <algorithm>
#include <vector>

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
  std::vector<const parser::HCLBlockAddress*> addresses;
  addresses.reserve(index.size());
  for (const auto& [address, call] : index) addresses.push_back(&address);
  std::sort(addresses.begin(), addresses.end(),
            [](const auto* a, const auto* b) { return a->String() < b->String(); });

  std::string text;
  for (const auto* address : addresses) {
    const auto module = modules.find(*address);
    if (module == modules.end() || module->second == nullptr) {
      return Fail("internal error: no module found for block {}", *address);
    }
    // Each block is laid out on its own: indentation and alignment never reach past a block's
    // closing line, so the text is the same as laying out the whole file at once, without
    // holding the tokens of every block together.
    hcl::write::File file;
    KELVANE_CHECK(WriteModuleCall(file.body(), index.at(*address), *module->second));
    text += file.Render();
  }
  KELVANE_CHECK(transformer::CheckGeneratedHcl("main.tf", text));
  return text;
}

}  // namespace kelvane::importer::local
