#pragma once

// The remote module finder: for the sources (and versions) of the remote module calls kept at
// the root, the module templates that the platform already offers.
//
//   ModuleFinderImpl finder(dunmor_client->V1CustomResourceTemplateAPI);
//   KELVANE_TRY(SearchedVarnexModules found, finder.FindModules(ctx, searches));
//   if (const VarnexModule* module = found.Find(source)) ...
//
// It pages through the accessible templates (200 a page, every version, four fields) until
// every search has a template or the listing ends: at the total count, or at a page without
// templates. A listing that would not end fails the search: one whose page holds only templates
// of earlier pages, and one that still announces more after as many pages as the total count of
// its first page fills, or after 1,000 pages. A template's source satisfies a search when the
// source texts are equal and the search has no version or the template's source declares the
// same one. A template serves at most one search; searches are served in their sorted order and
// templates in the platform's order, so the result does not depend on hash order.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "client/dunmor/api_v1_custom_resource_template.hpp"
#include "parser/module_call.hpp"

namespace kelvane::importer::varnex {

using SearchModule = parser::TFModuleSource;

struct SearchModules : std::vector<SearchModule> {
  using std::vector<SearchModule>::vector;
  // The searches without repeats (same source, same version or the same lack of one), sorted.
  SearchModules Unique() const;
};

struct VarnexModule {
  std::string Id;            // the template version
  std::string ResourceType;  // the template's resource type
  std::string BaseId;        // shared by the template's versions
  std::vector<parser::TFModuleSource> sources;
};

// The identity of a search: source, version text and whether a version is given.
using SearchModuleKey = std::tuple<std::string, std::string, bool>;
SearchModuleKey KeyOf(const SearchModule& search);

// Every unique search of a request, with the module found for it (or none).
class SearchedVarnexModules : public std::map<SearchModuleKey, std::shared_ptr<VarnexModule>> {
 public:
  // The module found for that source and version, or nullptr.
  const VarnexModule* Find(const parser::TFModuleSource& source) const;
};

class VarnexModuleFinder {
 public:
  virtual ~VarnexModuleFinder() = default;
  // No searches: no map (nullopt) and nothing sent.
  virtual Result<std::optional<SearchedVarnexModules>> FindModules(
      const Context& ctx, const SearchModules& searches) = 0;
};

class ModuleFinderImpl final : public VarnexModuleFinder {
 public:
  explicit ModuleFinderImpl(std::shared_ptr<client::dunmor::V1CustomResourceTemplateAPI> client)
      : moduleClient(std::move(client)) {}

  Result<std::optional<SearchedVarnexModules>> FindModules(const Context& ctx,
                                                           const SearchModules& searches) override;

 private:
  std::shared_ptr<client::dunmor::V1CustomResourceTemplateAPI> moduleClient;
};

std::unique_ptr<VarnexModuleFinder> NewModuleFinder(
    std::shared_ptr<client::dunmor::V1CustomResourceTemplateAPI> client);

// One template as a module: "invalid varnex module: module has no resource type" (no id, no base
// id) when it lacks what a binding needs.
Result<VarnexModule> CustomTemplateToVarnexModule(const Context& ctx,
                                                  const client::dunmor::CustomResourceTemplate& t);

// Whether any of the module's sources satisfies the search.
bool Contains(const std::vector<parser::TFModuleSource>& sources, const SearchModule& search);

}  // namespace kelvane::importer::varnex
