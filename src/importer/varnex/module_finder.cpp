#include "importer/varnex/module_finder.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "lib/logger.hpp"

namespace kelvane::importer::varnex {

namespace dunmor = client::dunmor;

namespace {

constexpr int32_t kPageSize = 200;
// The most pages one listing may take (200,000 templates).
constexpr int32_t kMaxPages = 1000;

// The paging cursor of one search.
class AccessibleModules {
 public:
  explicit AccessibleModules(std::shared_ptr<dunmor::V1CustomResourceTemplateAPI> service)
      : service_(std::move(service)) {}

  bool HasMore() const { return has_more_; }

  Result<std::vector<VarnexModule>> Next(const Context& ctx) {
    if (!has_more_) {
      lib::GetLogger(ctx).Debug("no more accessible modules available");
      return std::vector<VarnexModule>{};
    }
    // A listing whose every page brings new templates while its total count stays out of reach
    // would be paged forever: it may take the pages its first total count fills, and no more
    // than kMaxPages.
    if (next_page_ > max_pages_) {
      if (max_pages_ == kMaxPages) {
        return Fail(
            "the listing of accessible custom resource templates does not end: {} pages read, "
            "the most a listing may take",
            max_pages_);
      }
      return Fail(
          "the listing of accessible custom resource templates does not end: {} pages read, as "
          "many as the total count of {} on its first page fills",
          max_pages_, first_total_count_);
    }
    auto answer = service_->GetAccessibleCustomResourceTemplates(ctx)
                      .Page(next_page_)
                      .PerPage(kPageSize)
                      .Fields({dunmor::CustomResourceTemplateFields("id"),
                               dunmor::CustomResourceTemplateFields("resourceType"),
                               dunmor::CustomResourceTemplateFields("baseId"),
                               dunmor::CustomResourceTemplateFields("tfModuleSources")})
                      .AllVersions(true)
                      .Execute();
    if (answer.error) return Fail(*answer.error);
    if (answer.http && answer.http->status_code != 200) {
      return Fail("unexpected status code: {}", answer.http->status_code);
    }
    if (!answer.result) {
      has_more_ = false;
      return std::vector<VarnexModule>{};
    }
    const auto& templates = answer.result->GetCustomResourceTemplates();
    // Whatever its totalCount says, a platform whose pages bring nothing new would be paged
    // forever: an empty page ends the listing, a page of templates listed before fails it.
    if (templates.empty()) {
      has_more_ = false;
      return std::vector<VarnexModule>{};
    }
    if (!BringsNew(templates)) {
      return Fail(
          "the listing of accessible custom resource templates repeats itself: page {} holds "
          "only templates of earlier pages",
          next_page_);
    }
    std::vector<VarnexModule> modules;
    for (const auto& t : templates) {
      auto module = CustomTemplateToVarnexModule(ctx, t);
      if (!module) {
        lib::GetLogger(ctx).Debug("failed to convert module to varnex module, skipping",
                                  {lib::ErrorAttr(module.error())});
        continue;
      }
      modules.push_back(std::move(*module));
    }
    // The next page exists while the templates counted so far are fewer than the total (in 64
    // bits, so a large total cannot wrap around).
    if (answer.result->HasTotalCount()) {
      const int64_t total = answer.result->GetTotalCount();
      if (next_page_ == 1) {
        first_total_count_ = total;
        max_pages_ = static_cast<int32_t>(
            std::clamp<int64_t>((total + kPageSize - 1) / kPageSize, 1, kMaxPages));
      }
      has_more_ = total > int64_t{next_page_} * kPageSize;
      ++next_page_;
    } else {
      has_more_ = false;
    }
    return modules;
  }

 private:
  // Whether the page brings a template that no earlier page brought; remembers them all.
  bool BringsNew(const std::vector<dunmor::CustomResourceTemplate>& templates) {
    bool any_new = false;
    for (const auto& t : templates) {
      Result<std::string> text = t.MarshalJSON();
      // One that cannot be written out cannot be compared either: it counts as new.
      any_new = (!text || seen_.insert(std::move(*text)).second) || any_new;
    }
    return any_new;
  }

  std::shared_ptr<dunmor::V1CustomResourceTemplateAPI> service_;
  int32_t next_page_ = 1;
  bool has_more_ = true;
  int64_t first_total_count_ = 0;
  int32_t max_pages_ = kMaxPages;         // set by the first page's total count
  std::unordered_set<std::string> seen_;  // the JSON text of every template listed so far
};

}  // namespace

SearchModuleKey KeyOf(const SearchModule& search) {
  return {search.Source, search.Version.value_or(""), search.Version.has_value()};
}

SearchModules SearchModules::Unique() const {
  std::set<SearchModuleKey> seen;
  SearchModules unique;
  for (const SearchModule& search : *this) {
    if (seen.insert(KeyOf(search)).second) unique.push_back(search);
  }
  std::sort(unique.begin(), unique.end(),
            [](const SearchModule& a, const SearchModule& b) { return KeyOf(a) < KeyOf(b); });
  return unique;
}

const VarnexModule* SearchedVarnexModules::Find(const parser::TFModuleSource& source) const {
  auto it = find(KeyOf(source));
  return it == end() || !it->second ? nullptr : it->second.get();
}

bool Contains(const std::vector<parser::TFModuleSource>& sources, const SearchModule& search) {
  return std::any_of(sources.begin(), sources.end(), [&](const parser::TFModuleSource& s) {
    return s.Source == search.Source && (!search.Version || s.Version == search.Version);
  });
}

Result<VarnexModule> CustomTemplateToVarnexModule(const Context& ctx,
                                                  const dunmor::CustomResourceTemplate& t) {
  const lib::Logger log = lib::GetLogger(ctx);
  if (t.GetResourceType().empty()) {
    log.Warn("varnex module has no resource type, something is wrong with Varnex modules API");
    return Fail("invalid varnex module: module has no resource type");
  }
  if (t.GetId().empty()) {
    log.Debug("varnex module has no id", {{"resourceType", t.GetResourceType()}});
    return Fail("invalid varnex module: module has no id");
  }
  if (t.GetBaseId().empty()) {
    log.Debug("varnex module has no base id", {{"resourceType", t.GetResourceType()}});
    return Fail("invalid varnex module: module has no base id");
  }
  VarnexModule module{t.GetId(), t.GetResourceType(), t.GetBaseId(), {}};
  for (const auto& source : t.GetTfModuleSources()) {
    module.sources.push_back(parser::TFModuleSource{
        source.GetSource(),
        source.HasVersion() ? std::optional<std::string>(source.GetVersion()) : std::nullopt});
  }
  return module;
}

Result<std::optional<SearchedVarnexModules>> ModuleFinderImpl::FindModules(
    const Context& ctx, const SearchModules& searches) {
  if (searches.empty()) return std::optional<SearchedVarnexModules>();
  const SearchModules unique = searches.Unique();
  if (!moduleClient) return Fail("varnex module finder client is not initialized");
  AccessibleModules cursor(moduleClient);
  SearchedVarnexModules found;
  std::vector<SearchModule> pending(unique.begin(), unique.end());
  for (const SearchModule& search : unique) found[KeyOf(search)] = nullptr;
  while (cursor.HasMore() && !pending.empty()) {
    KELVANE_TRY(std::vector<VarnexModule> page, cursor.Next(ctx));
    for (VarnexModule& module : page) {
      auto match = std::find_if(pending.begin(), pending.end(),
                                [&](const SearchModule& s) { return Contains(module.sources, s); });
      if (match == pending.end()) continue;
      found[KeyOf(*match)] = std::make_shared<VarnexModule>(std::move(module));
      pending.erase(match);
    }
  }
  return std::optional<SearchedVarnexModules>(std::move(found));
}

std::unique_ptr<VarnexModuleFinder> NewModuleFinder(
    std::shared_ptr<dunmor::V1CustomResourceTemplateAPI> client) {
  return std::make_unique<ModuleFinderImpl>(std::move(client));
}

}  // namespace kelvane::importer::varnex
