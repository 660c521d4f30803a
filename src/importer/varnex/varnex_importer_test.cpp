// The platform importer's steps against the fake platform (a real HTTP server in this process):
// what each step sends, in which order, and how it fails.

#include "importer/varnex/varnex_importer.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/strings.hpp"
#include "base/temp_file.hpp"
#include "importer/platform_importer.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace kelvane::importer::varnex {
namespace {

using fakes::FakePlatform;
using parser::HCLBlockAddress;
using transformer::LocalModule;
using transformer::LocalModuleRef;

// One fake server with an importer connected to it. Members are destroyed in reverse order, so the
// importer and its clients go before the server they talk to.
struct Platform {
  std::unique_ptr<FakePlatform> fake;
  utils::ServerOpts options;
  std::unique_ptr<Importer> importer;

  explicit Platform(fakes::StateOptions state = {}, std::string_view provider = "aws") {
    // The server expects the same token and project that the options below hand to the importer. A
    // set-up failure throws, because a constructor cannot use the ASSERT macros; the test then
    // fails with the message.
    auto started =
        FakePlatform::Start({.token = "secret-token", .project = "proj", .state = state});
    if (!started) throw std::runtime_error(started.error().What());
    fake = std::move(*started);
    options = {fake->BaseURL(), "secret-token", "proj"};
    auto made = NewVarnexImporter(&options, provider);
    if (!made) throw std::runtime_error(made.error().What());
    importer = std::move(*made);
  }
  // The factory returns the Importer interface, while the tests need State(), which VarnexImporter
  // adds. The cast is unchecked and relies on the factory building exactly that type.
  VarnexImporter& Imp() { return static_cast<VarnexImporter&>(*importer); }
  // The names of the operations the server has received, in order of arrival. The journal grows
  // over the whole test, so a test that wants to see a single step clears it first.
  std::vector<std::string> Operations() const {
    std::vector<std::string> ops;
    for (const auto& entry : fake->Journal()) ops.push_back(entry.operation);
    return ops;
  }
  // The defaults wipe an existing Tessary and create a missing one, so Init("shop") works on a
  // fresh server as well as on a prepared one.
  Result<void> Init(std::string name, bool wipe = true, bool fail_if_missing = false) {
    return importer->InitializeIaC(
        Context(), NewInitIaCOpts({WithIacName(std::move(name)), WithWipeExistingIaC(wipe),
                                   WithFailIfIaCNotFound(fail_if_missing)}));
  }
};

// Each case has one thing wrong. "AWS" fails although "aws" is valid, which pins that provider
// names are matched with their case, and the missing token surfaces as a failure to create the
// client.
TEST(NewVarnexImporterTest, ChecksOptionsAndProviderInOrder) {
  const utils::ServerOpts good{"http://x", "t", "p"};
  const utils::ServerOpts no_url{"", "t", "p"};
  const utils::ServerOpts no_token{"http://x", "", "p"};
  const struct {
    const utils::ServerOpts* options;
    const char* provider;
    const char* error;
  } cases[] = {
      {nullptr, "aws", "serverOpts cannot be nil"},
      {&no_url, "aws", "base URL cannot be empty"},
      {&good, "AWS",
       "invalid cloud provider AWS: invalid value 'AWS' for CloudProvider: valid "
       "values are [aws gcp azure civo]"},
      {&no_token, "aws", "failed to create dunmor client: varnex token not provided"},
  };
  for (const auto& c : cases) {
    auto made = NewVarnexImporter(c.options, c.provider);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().What(), c.error);
  }
  // Succeeds with a base URL that no server of this test stands behind: building an importer does
  // not depend on an answer.
  EXPECT_TRUE(NewVarnexImporter(&good, "gcp").has_value());
}

// Nothing named "shop" exists, so the run goes search, create, topology look-up, and the ids from
// the answers must end up in the state and in the metadata. The second half reaches the same path
// through a 404 instead of an empty list.
TEST(InitializeIaCTest, CreatesAMissingTessaryAndRecordsItsIdentifiers) {
  Platform p;
  ASSERT_TRUE(p.Init("shop").has_value());
  EXPECT_EQ(p.Operations(), (std::vector<std::string>{"GetTessarys", "CreateTessarys",
                                                      "V1GetTopologyFromTessaryId"}));
  const auto calls = p.fake->CallsOf("CreateTessarys");
  EXPECT_EQ(calls[0].Query("defaultComponents"), "none");
  // Both sides are parsed, so the order of keys and the spacing of the body do not matter, while a
  // missing or additional field still fails.
  EXPECT_EQ(
      nlohmann::json::parse(calls[0].body),
      nlohmann::json::parse(
          R"({"coreConfig":{"provider":"aws"},"includeDefaultPolicies":true,"name":"shop"})"));
  EXPECT_EQ(p.Imp().State().tessaryName, "shop");
  EXPECT_EQ(p.Imp().State().tessaryId, "tessary-1");
  EXPECT_EQ(p.Imp().State().topologyId, "topology-1");
  auto metadata = p.importer->FetchRelevantMetadata(Context());
  // Two layers are checked: the Result, then the optional inside it. Both must hold before the
  // double dereference below.
  ASSERT_TRUE(metadata.has_value() && metadata->has_value());
  EXPECT_EQ(nlohmann::json(**metadata),
            nlohmann::json::parse(
                R"({"tessaryId":"tessary-1","tessaryName":"shop","topologyId":"topology-1"})"));

  // A look-up answered 404 means that no Tessary of that name exists: one is created.
  Platform q;
  // Replaces the server's own answer to the search by a 404 with a body; the operations after it
  // are answered as usual.
  ASSERT_TRUE(q.fake->Script("GetTessarys", {.status = 404, .body = R"({"message":"none"})"}));
  ASSERT_TRUE(q.Init("shop").has_value());
  EXPECT_EQ(q.Operations(), (std::vector<std::string>{"GetTessarys", "CreateTessarys",
                                                      "V1GetTopologyFromTessaryId"}));
  EXPECT_EQ(q.Imp().State().tessaryId, "tessary-1");
}

// Each case gives the Tessarys that exist, the two options, the exact sequence of calls and the
// error. The sequence matters as much as the error: where a case must not wipe,
// ImportMinimalTopology is missing from it, and the archived and the duplicate case stop after the
// search.
TEST(InitializeIaCTest, WipesOnlyATessaryOfExactlyTheRequestedName) {
  struct Case {
    std::vector<std::pair<std::string, bool>> existing;  // name, archived
    bool wipe;
    bool fail_if_missing;
    std::vector<std::string> calls;
    std::string error;  // "" for success
  };
  // In order: wipe an exact match, keep it when no wipe is asked for, create when other names
  // answer, fail when creation is forbidden, refuse an archived Tessary, refuse two of the same
  // name.
  const std::vector<Case> cases = {
      {{{"shop", false}},
       true,
       false,
       {"GetTessarys", "ImportMinimalTopology", "V1GetTopologyFromTessaryId"},
       ""},
      {{{"shop", false}}, false, false, {"GetTessarys", "V1GetTopologyFromTessaryId"}, ""},
      // Only other names answer the search: the Tessary is missing, nothing is wiped.
      {{{"shop-old", false}, {"my-shop", false}},
       true,
       false,
       {"GetTessarys", "CreateTessarys", "V1GetTopologyFromTessaryId"},
       ""},
      {{{"shop-old", false}},
       false,
       true,
       {"GetTessarys"},
       "error initializing IaC with tessary name: tessary not found"},
      {{{"shop", true}},
       true,
       false,
       {"GetTessarys"},
       "error initializing IaC with tessary name: error wiping existing tessary: tessary shop is "
       "archived and cannot be wiped, please unarchive it first"},
      {{{"shop", false}, {"shop", false}},
       true,
       false,
       {"GetTessarys"},
       "error initializing IaC with tessary name: found 2 tessarys named shop: tessary-1, "
       "tessary-2; remove or rename all but one"},
  };
  for (const Case& c : cases) {
    // Makes the fake's search answer every name that contains the text, so "shop" also brings
    // "shop-old" and "my-shop". Without this option the importer's own comparison of names would
    // not be put to the test.
    Platform p({.tessary_search_matches_substrings = true});
    for (const auto& [name, archived] : c.existing) p.fake->State().AddTessary(name, archived);
    auto init = p.Init("shop", c.wipe, c.fail_if_missing);
    EXPECT_EQ(p.Operations(), c.calls) << c.error;
    if (c.error.empty()) {
      // The streamed message is evaluated when the expectation fails, so error() is not called on
      // a successful result.
      EXPECT_TRUE(init.has_value()) << init.error().What();
    } else {
      ASSERT_FALSE(init.has_value());
      EXPECT_EQ(init.error().What(), c.error);
    }
  }
  // A separate run on a fresh server looks at the wipe request itself: the path carries the
  // Tessary's id and the query asks to override the existing topology.
  Platform p;
  p.fake->State().AddTessary("shop");
  ASSERT_TRUE(p.Init("shop").has_value());
  const auto wipe = p.fake->CallsOf("ImportMinimalTopology");
  EXPECT_EQ(wipe[0].path, "/dunmor/v1/tessarys/tessary-1/minimal-topology/import");
  EXPECT_EQ(wipe[0].Query("overrideExistingTopology"), "true");
  // Compared as raw text, not as parsed JSON: this also pins that the empty resource list is sent
  // as [] and that the body ends in a newline.
  EXPECT_EQ(wipe[0].body, R"({"config":{"allowEmptyResourcesDuringImport":true},"resources":[]})"
                          "\n");
}

// One platform serves three failing attempts, each getting one step further: no request at all, a
// refused search, a refused topology look-up. Each message starts with the outer step and ends
// with the cause.
TEST(InitializeIaCTest, FailuresNameTheirStep) {
  Platform p;
  EXPECT_EQ(p.Init("").error().What(),
            "error initializing IaC with tessary name: iac name is required");
  EXPECT_TRUE(p.Operations().empty());
  // 403 and not 404, since a 404 here would count as "no such Tessary" and lead to a creation.
  ASSERT_TRUE(p.fake->Script("GetTessarys", {.status = 403, .body = R"({"message":"no"})"}));
  EXPECT_EQ(p.Init("shop").error().What(),
            "error initializing IaC with tessary name: error retrieving existing tessarys: 403 "
            "Forbidden");
  ASSERT_TRUE(p.fake->Script("V1GetTopologyFromTessaryId", {.status = 404}));
  // "error retrieving topology ID" appears twice because the look-up wraps the cause and its
  // caller wraps it again with the same words.
  EXPECT_EQ(p.Init("shop").error().What(),
            "error initializing IaC with tessary name: error retrieving topology ID: error "
            "retrieving topology ID: 404 Not Found");
  // The last attempt had already created its Tessary, but the state is filled after the topology
  // is known, so it is still empty.
  EXPECT_TRUE(p.Imp().State().topologyId.empty());
}

// Builds a local module with a minimal main file and the addresses of the blocks that use it. The
// name is the module's own; the tests also use it as the key of the index.
LocalModuleRef Module(const std::string& name, std::vector<std::string> addresses) {
  auto module = std::make_shared<LocalModule>(name);
  module->MainTF() = "resource \"null_resource\" \"x\" {}\n";
  std::vector<HCLBlockAddress> addrs;
  for (auto& a : addresses) addrs.emplace_back(std::move(a));
  return LocalModuleRef(std::move(module), std::move(addrs));
}

// Two blocks call the same source and version, and the matching template is added last, after 450
// others. The finder has to read on to the third page, and one template must serve both blocks.
TEST(ModulesTest, RemoteCallsBindToTheTemplatesThePlatformOffers) {
  Platform p;
  // Each filler has a source of its own, none equal to the wanted one, so the search cannot end
  // early on a false match.
  for (int i = 0; i < 450; ++i) {
    p.fake->State().AddTemplate(
        {{"resourceType", "filler-" + std::to_string(i)},
         {"tfModuleSources", {{{"type", "remote"}, {"source", "x/y/" + std::to_string(i)}}}}});
  }
  p.fake->State().AddTemplate({{"resourceType", "vpc"},
                               {"tfModuleSources",
                                {{{"type", "remote"},
                                  {"source", "terraform-aws-modules/vpc/aws"},
                                  {"version", "5.0.0"}}}}});
  transformer::RemoteModulesIndex index{
      {HCLBlockAddress("module.vpc"), {"terraform-aws-modules/vpc/aws", "5.0.0"}},
      {HCLBlockAddress("module.vpc2"), {"terraform-aws-modules/vpc/aws", "5.0.0"}}};
  ASSERT_TRUE(p.importer->ResolveRemoteModuleRefs(Context(), [&](const Context&) { return index; })
                  .has_value());
  // 451 templates, 200 a page: three pages.
  EXPECT_EQ(p.fake->CallsOf("GetAccessibleCustomResourceTemplates").size(), 3u);
  // The first request stands for the rest: page size, the reduced field list and the request for
  // all versions, without which an older version of a template could be missed.
  const auto first = p.fake->CallsOf("GetAccessibleCustomResourceTemplates")[0];
  EXPECT_EQ(first.Query("per_page"), "200");
  EXPECT_EQ(first.Query("fields"), "id,resourceType,baseId,tfModuleSources");
  EXPECT_EQ(first.Query("allVersions"), "true");
  const auto& bound = p.Imp().State().blockToModuleMeta;
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound.at(HCLBlockAddress("module.vpc"))->resourceType, "vpc");
  EXPECT_EQ(bound.at(HCLBlockAddress("module.vpc2"))->resourceType, "vpc");

  // Same source, other version: the template declares 5.0.0, so a search for 6.0.0 must not settle
  // for it. The error joins source and version with "@".
  index = {{HCLBlockAddress("module.other"), {"terraform-aws-modules/vpc/aws", "6.0.0"}}};
  auto missing =
      p.importer->ResolveRemoteModuleRefs(Context(), [&](const Context&) { return index; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().What(),
            "remote module ref terraform-aws-modules/vpc/aws@6.0.0 for block module.other is not "
            "present in varnex modules");
}

// Scripted answers replace the fake's own listing, so each case controls which templates a page
// brings and which total it claims. The wanted call is "a/vpc/aws" without a version. Checked are
// the number of pages read, their numbering and the outcome.
TEST(ModulesTest, EveryListingEndsOrFailsWhateverItsTotalCountSays) {
  // Pages under a total count that is never reached.
  const auto page = [](std::string_view templates, int total_count = 1000000) {
    // Doubled braces are literal braces in a format string. The default total of 1,000,000 would
    // fill 5,000 pages of 200, well past the limit of 1,000 pages, so it cannot be what ends a
    // listing.
    return fmt::format(R"({{"customResourceTemplates":[{}],"totalCount":{}}})", templates,
                       total_count);
  };
  // Derives every field from the id: "t2" gives the base id "b-t2" and the resource type "t-t2",
  // which is what the binding is compared with at the end.
  const auto listed = [](std::string_view id, std::string_view source) {
    return fmt::format(R"({{"id":"{0}","baseId":"b-{0}","resourceType":"t-{0}",)"
                       R"("tfModuleSources":[{{"source":"{1}","type":"remote"}}]}})",
                       id, source);
  };
  const std::string other = listed("t1", "x/y/z");
  const std::string wanted = listed("t2", "a/vpc/aws");
  const std::string not_found =
      "remote module ref a/vpc/aws for block module.vpc is not present in varnex modules";
  // Every page brings a template of its own.
  std::vector<std::string> endless;
  // A new id on every page keeps the check for repeated pages quiet, and no source equals the
  // wanted one, so the limit of 1,000 pages is the one rule left to stop the listing.
  for (int i = 1; i <= 1000; ++i) {
    endless.push_back(page(listed(fmt::format("e{}", i), fmt::format("x/e/{}", i))));
  }
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // the answers, the last one again and again
    size_t want_calls;
    std::string want_error;  // "": the module is found
  };
  // The cases that start with a total of 400 allow 400 / 200 = 2 pages. Their second page claims
  // 1,000,000, and the limit must stay at 2. A module found on that second page still counts. Page
  // 2 of the "something new" case repeats t1 but adds t2, so it is no repetition.
  const Case cases[] = {
      {"empty pages", {page("")}, 1, not_found},
      {"an empty page after others", {page(other), page("")}, 2, not_found},
      {"the same page again and again",
       {page(other)},
       2,
       "failed to find varnex modules: the listing of accessible custom resource templates "
       "repeats itself: page 2 holds only templates of earlier pages"},
      {"pages that bring something new", {page(other), page(other + "," + wanted)}, 2, ""},
      {"a total count that grows past the first page's",
       {page(other, 400), page(listed("t3", "x/y/3"))},
       2,
       "failed to find varnex modules: the listing of accessible custom resource templates does "
       "not end: 2 pages read, as many as the total count of 400 on its first page fills"},
      {"a total count that grows, the module on the last page the first one fills",
       {page(other, 400), page(wanted)},
       2,
       ""},
      {"pages that always bring something new", endless, 1000,
       "failed to find varnex modules: the listing of accessible custom resource templates does "
       "not end: 1000 pages read, the most a listing may take"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so that answers left over from one case cannot reach the next.
    Platform p;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      // The last answer stays available for 100 calls. A finder that reads too far therefore gets
      // a normal page and is caught by the call count, for example 1,001 instead of 1,000, not by
      // running out of script.
      const int times = i + 1 == c.pages.size() ? 100 : 1;
      ASSERT_TRUE(p.fake->Script("GetAccessibleCustomResourceTemplates",
                                 {.times = times, .status = 200, .body = c.pages[i]}));
    }
    transformer::RemoteModulesIndex index{{HCLBlockAddress("module.vpc"), {"a/vpc/aws", {}}}};
    auto resolved =
        p.importer->ResolveRemoteModuleRefs(Context(), [&](const Context&) { return index; });
    const auto calls = p.fake->CallsOf("GetAccessibleCustomResourceTemplates");
    ASSERT_EQ(calls.size(), c.want_calls) << c.name;
    // Pages are numbered from 1 without gaps: the request at index 0 must ask for page 1.
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Query("page"), std::to_string(i + 1)) << c.name;
    }
    if (c.want_error.empty()) {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": " << resolved.error().What();
      EXPECT_EQ(p.Imp().State().blockToModuleMeta.at(HCLBlockAddress("module.vpc"))->resourceType,
                "t-t2");
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved.error().What(), c.want_error) << c.name;
    }
  }
}

// One module used by three blocks: it must be published once, and the blocks must share the
// binding. The name holds a space and a dot to show what becomes of it in the resource type and in
// the label.
TEST(ModulesTest, LocalModulesArePublishedAsTemplateVersionsOfTheirOwn) {
  Platform p({}, "gcp");
  transformer::LocalModulesIndex index;
  index.emplace("my module.v2", Module("my module.v2", {"module.a", "module.b", "module.c"}));
  auto step = [&](const Context&) { return index; };
  // Called before Init on purpose: without a Tessary id the step fails. The same step succeeds
  // once the Tessary exists.
  EXPECT_EQ(p.importer->PublishLocalModules(Context(), step).error().What(),
            "tessary ID not found in context or is empty");
  ASSERT_TRUE(p.Init("shop").has_value());
  ASSERT_TRUE(p.importer->PublishLocalModules(Context(), step).has_value());
  const auto published = p.fake->State().PublishedTemplateVersions();
  ASSERT_EQ(published.size(), 1u);
  // The provider is the "gcp" given to the factory, the Tessary id comes from Init, and the
  // resource type has "_" where the name has a space and a dot.
  EXPECT_EQ(published[0].request,
            nlohmann::json::parse(R"({"iacType":"Terraform","label":"my module.v2","provider":"gcp",
              "resourceType":"my_module_v2","source":{"type":"BLOB"},"template":"//",
              "tessaryId":"tessary-1","versionName":"0.0.0-experimental"})"));
  const auto calls = p.fake->CallsOf("CreateNewResourceTemplateVersionByResourceType");
  EXPECT_EQ(calls[0].Query("probeModuleVariables"), "true");
  EXPECT_EQ(calls[0].Query("overwriteVersion"), "true");
  const auto& bound = p.Imp().State().blockToModuleMeta;
  ASSERT_EQ(bound.size(), 3u);
  // Compares the shared pointers, not the contents: the blocks must hold the very same record.
  EXPECT_EQ(bound.at(HCLBlockAddress("module.a")), bound.at(HCLBlockAddress("module.c")));

  // A 200 is no error for HTTP, yet the step accepts 201 alone. The message lists every block of
  // the module, since all of them lose their binding.
  ASSERT_TRUE(p.fake->Script("CreateNewResourceTemplateVersionByResourceType", {.status = 200}));
  EXPECT_EQ(p.importer->PublishLocalModules(Context(), step).error().What(),
            "failed to create module for blocks [module.a module.b module.c]: failed to publish "
            "module my module.v2, status code: 200");
}

// Follows two blocks through the whole step: creation of their resources, the batch update with
// their configuration, and the connection for the one dependency between them.
TEST(ModuleCallsTest, ResourcesTheirConfigurationAndConnections) {
  Platform p;
  ASSERT_TRUE(p.Init("shop").has_value());
  // Keys are sorted before publishing, so "module.app" goes first although it is added second.
  // That is why its template is number 1 in the requests checked below.
  transformer::LocalModulesIndex modules;
  modules.emplace("resource.aws_s3_bucket.logs",
                  Module("resource.aws_s3_bucket.logs", {"resource.aws_s3_bucket.logs"}));
  modules.emplace("module.app", Module("module.app", {"module.app"}));
  ASSERT_TRUE(p.importer->PublishLocalModules(Context(), [&](const Context&) { return modules; })
                  .has_value());
  // The first attempt of the first resource is refused: the second goes by template id.
  ASSERT_TRUE(p.fake->Script("CreateResource", {.status = 400}));
  // Drops the calls of Init and of the publication, so that the journal holds this step alone.
  p.fake->ClearJournal();
  transformer::BlockToModuleCallMetadata seen;
  auto step = [&](const Context&, const transformer::BlockToModuleCallMetadata& meta)
      -> Result<transformer::ModuleCallIndex> {
    // Keeps the metadata handed to the transformer, because the resource ids in it are made by the
    // server and are needed for the checks after the step.
    seen = meta;
    const std::string app = meta.at(HCLBlockAddress("module.app")).Id();
    const std::string logs = meta.at(HCLBlockAddress("resource.aws_s3_bucket.logs")).Id();
    transformer::ModuleCallIndex index;
    // The arguments are the resource id, the name, the inputs, the calls it depends on and the
    // provider aliases. The inputs mix a single interpolation, plain text, a number and two
    // interpolations in one text.
    index[HCLBlockAddress("module.app")] = transformer::ModuleCall(
        app, "app",
        nlohmann::json::parse(
            R"({"region":"${var.region}","name":"web","count":3,"both":"${var.a}${var.b}"})"),
        {{logs, "resource_aws_s3_bucket_logs"}}, {{"aws", "west"}, {"google", ""}});
    index[HCLBlockAddress("resource.aws_s3_bucket.logs")] = transformer::ModuleCall(
        logs, "resource_aws_s3_bucket_logs", nlohmann::json::object(), {}, {});
    return index;
  };
  ASSERT_TRUE(p.importer->ConfigureModuleCalls(Context(), step).has_value());
  // Three creations for two blocks: the refused first attempt for module.app, its second attempt,
  // then the bucket. One update covers both resources, and the single dependency gives one
  // connection.
  EXPECT_EQ(p.Operations(),
            (std::vector<std::string>{"CreateResource", "CreateResource", "CreateResource",
                                      "UpdateResources", "CreateResourceConnection"}));
  // Each request carries the Accept header its operation declares, and the batch update, which
  // declares none, carries none.
  for (const auto& call : p.fake->Journal()) {
    std::vector<std::string> accepts;
    for (const auto& [name, value] : call.headers) {
      // Header names are compared without regard to case, and all values are collected, so an
      // Accept header sent twice would fail as well.
      if (base::AsciiLower(name) == "accept") accepts.push_back(value);
    }
    EXPECT_EQ(accepts, call.operation == "UpdateResources"
                           ? std::vector<std::string>{}
                           : std::vector<std::string>{"application/json"})
        << call.operation;
  }
  const auto creates = p.fake->CallsOf("CreateResource");
  // The first attempt names the template by its base id and the reference "Latest"; after the
  // refusal the second one names the published version by its id instead.
  EXPECT_EQ(nlohmann::json::parse(creates[0].body),
            nlohmann::json::parse(R"({"iacType":"Terraform","resourceType":"module_app",
              "templateBaseId":"template-1","templateRefName":"Latest"})"));
  EXPECT_EQ(
      nlohmann::json::parse(creates[1].body),
      nlohmann::json::parse(
          R"({"iacType":"Terraform","resourceType":"module_app","templateId":"template-version-1"})"));
  ASSERT_EQ(seen.size(), 2u);

  const auto update = nlohmann::json::parse(p.fake->CallsOf("UpdateResources")[0].body);
  ASSERT_EQ(update.size(), 2u);
  // "${var.region}" is one interpolation and becomes the expression var.region. "${var.a}${var.b}"
  // is two, so it stays text with its wrappers, and the count stays a number.
  EXPECT_EQ(update[0]["configuration"],
            nlohmann::json::parse(R"({"both":{"_syntax":"json","_value":"${var.a}${var.b}"},
              "count":{"_syntax":"json","_value":3},"name":{"_syntax":"json","_value":"web"},
              "region":{"_syntax":"hcl","_value":"var.region"}})"));
  // A binding with an alias is keyed "aws.west"; one without is keyed by the provider's name alone
  // and still sends an empty alias.
  EXPECT_EQ(update[0]["providerBindings"],
            nlohmann::json::parse(R"({"aws.west":{"alias":"west","name":"aws"},
              "google":{"alias":"","name":"google"}})"));
  EXPECT_EQ(update[0]["identifier"], "app");
  // The bucket has neither inputs nor providers, and both fields are then sent as empty objects
  // instead of being left out.
  EXPECT_EQ(update[1]["configuration"], nlohmann::json::object());
  EXPECT_EQ(update[1]["providerBindings"], nlohmann::json::object());
  // The direction runs from the dependency to the dependent: module.app depends on the bucket, so
  // the bucket is the source and module.app the target. The ids come from the captured metadata.
  EXPECT_EQ(nlohmann::json::parse(p.fake->CallsOf("CreateResourceConnection")[0].body),
            nlohmann::json::parse(R"({"connectionType":"DEPENDSON","sourceResourceId":")" +
                                  seen.at(HCLBlockAddress("resource.aws_s3_bucket.logs")).Id() +
                                  R"(","targetResourceId":")" +
                                  seen.at(HCLBlockAddress("module.app")).Id() + R"("})"));
}

// What counts is whether the brace that closes the opening "${" is the last character. In
// "${merge(var.a, {x = 1})}" the first closing brace belongs to the object, so the wrapper covers
// everything; in "${var.a}-${var.b}" the first one already ends the wrapper. Text before the "${"
// or a missing closing brace also rules it out.
TEST(ModuleCallsTest, InterpolationWrappersAreStrippedOnlyWhenTheyCoverTheWholeText) {
  const struct {
    const char* text;
    bool strip;
  } cases[] = {{"${var.a}", true},
               {"${merge(var.a, {x = 1})}", true},
               {"${}", true},
               {"${var.a}-${var.b}", false},
               {"${var.a}${var.b}", false},
               {"x${var.a}", false},
               {"${\"}\"}", false},
               {"${a.${b}}", true},
               {"$", false},
               {"${var.a", false}};
  for (const auto& c : cases) EXPECT_EQ(ShouldStripInterpolationWrapper(c.text), c.strip) << c.text;
}

// Uses the variables file as the example of a generated root file: what must exist beforehand,
// what happens without a file, what is uploaded with one, and how a refusal is reported.
TEST(BlockFilesTest, GeneratedFilesAreUploadedAsTheHclPartOnlyWhenThereIsOne) {
  Platform p;
  auto none = [](const Context&) -> Result<transformer::Variables> {
    return transformer::Variables();
  };
  // The topology is required even when there is nothing to upload: `none` gives no file, and the
  // step fails all the same until Init has run.
  EXPECT_EQ(p.importer->ConfigureVariables(Context(), none).error().What(),
            "topology ID not found in context or is empty");
  ASSERT_TRUE(p.Init("shop").has_value());
  p.fake->ClearJournal();
  ASSERT_TRUE(p.importer->ConfigureVariables(Context(), none).has_value());
  EXPECT_TRUE(p.Operations().empty());
  // Locals are produced from the index of module calls, which ConfigureModuleCalls would have left
  // in the state. It has not run here, so the step fails although the topology is known.
  EXPECT_EQ(p.importer
                ->ConfigureLocals(Context(),
                                  [](const Context&, const transformer::ModuleCallIndex&)
                                      -> Result<transformer::LocalsBlock> { return {}; })
                .error()
                .What(),
            "invalid block to module call metadata type in context");

  auto variables = [](const Context&) -> Result<transformer::Variables> {
    // The file's name is completed at run time, so the check further down can compare no more than
    // its fixed start.
    KELVANE_TRY(auto file, base::TempFile::Create("variables-block-*.tf"));
    KELVANE_CHECK(file.Write("variable \"region\" {}\n"));
    return transformer::Variables(std::move(file));
  };
  ASSERT_TRUE(p.importer->ConfigureVariables(Context(), variables).has_value());
  const auto blocks = p.fake->State().UploadedBlocks("topology-1", fakes::BlockKind::kVariables);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].hcl, "variable \"region\" {}\n");
  EXPECT_TRUE(blocks[0].file_name.starts_with("variables-block-"));

  // A conflict is reported as a failure, under a message that names the kind of block.
  ASSERT_TRUE(p.fake->Script("CreateTFVariables", {.status = 409}));
  EXPECT_EQ(p.importer->ConfigureVariables(Context(), variables).error().What(),
            "error creating variables block: 409 Conflict");
}

// Two opposite environments: "dev" has variables and no backend, "prod" has a backend and no
// variables.
TEST(EnvironmentsTest, OneProfilePerEnvironment) {
  Platform p;
  ASSERT_TRUE(p.Init("shop").has_value());
  parser::TFEnvironments environments;
  parser::TFEnvironment dev{"dev", parser::EnvVariables{{"region", {"eu-west-1"}}, {"count", {2}}},
                            "region = \"eu-west-1\"\n", ""};
  parser::TFEnvironment prod{"prod", std::nullopt, "", "terraform {\n  backend \"s3\" {}\n}\n"};
  environments.emplace("dev", dev);
  environments.emplace("prod", prod);
  ASSERT_TRUE(
      p.importer->ConfigureEnvironments(Context(), [&](const Context&) { return environments; })
          .has_value());
  const auto calls = p.fake->CallsOf("CreateEnvProfile");
  ASSERT_EQ(calls.size(), 2u);
  // The variables arrive sorted by name, count before region, although region is given first.
  // Values keep their type, so 2 is a number, and without a backend there is no stateBackend
  // field.
  EXPECT_EQ(
      nlohmann::json::parse(calls[0].body),
      nlohmann::json::parse(R"({"color":"#FFDD00","profileName":"dev","topologyId":"topology-1",
              "variables":[{"name":"count","value":2},{"name":"region","value":"eu-west-1"}]})"));
  // Absent variables are sent as an empty list, and the backend's text is passed on unchanged,
  // line breaks included.
  EXPECT_EQ(
      nlohmann::json::parse(calls[1].body),
      nlohmann::json::parse(R"({"color":"#FFDD00","profileName":"prod","topologyId":"topology-1",
              "variables":[],"stateBackend":{"editorMode":true,
              "hcl":"terraform {\n  backend \"s3\" {}\n}\n"}})"));
}

// The metadata holds a foreign key, a file that is not part of the import and an old version of
// one that is. The first two must survive and the third must be replaced.
TEST(IncludeFilesTest, ExtraFilesMergeIntoTheTopologyMetadata) {
  Platform p;
  ASSERT_TRUE(p.Init("shop").has_value());
  ASSERT_TRUE(
      p.fake->State().SetMetadata("topology-1", nlohmann::json::parse(R"({"owner":"team-a","files":{
        "keep.txt":{"name":"keep.txt","content":"kept","type":"user-generated"},
        "notes.md":{"name":"notes.md","content":"old"}}})")));
  const std::string dir = ::testing::TempDir();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the step opens the file.
  std::ofstream(dir + "/notes.md") << "new notes\n";
  auto files = [&](const Context&) -> Result<transformer::ExtraFiles> {
    transformer::ExtraFiles extra;
    KELVANE_TRY(auto file, parser::ExtraFile::Open(dir + "/notes.md"));
    // The key is the name the file gets in the metadata, not its path on disk; being equal to an
    // existing key, it replaces that entry.
    extra.Files.emplace("notes.md", std::move(file));
    return extra;
  };
  ASSERT_TRUE(p.importer->IncludeFiles(Context(), files).has_value());
  // The read has to ask for file contents, since "kept" is expected to be still there after the
  // update.
  EXPECT_EQ(p.fake->CallsOf("GetTopologyMetadata")[0].Query("includeFileContents"), "true");
  // Compares the whole document, so a lost key fails as much as a wrong one. The entry for
  // notes.md is rewritten in full and gains a type and the directory flag, while keep.txt stays as
  // it was.
  EXPECT_EQ(p.fake->State().Metadata("topology-1"),
            nlohmann::json::parse(R"({"owner":"team-a","files":{
              "keep.txt":{"name":"keep.txt","content":"kept","type":"user-generated"},
              "notes.md":{"name":"notes.md","content":"new notes\n","isDirectory":false,
                          "type":"user-generated"}}})"));
}

}  // namespace
}  // namespace kelvane::importer::varnex
