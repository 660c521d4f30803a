// The operations of the import road as the fake platform serves them, through HTTP: Tessarys and
// their topologies, the template listing and publishing, resources, connections, uploads,
// environment profiles and the wipe.

#include "tests/fakes/platform_state.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/testing_client.hpp"
#include "utils/zip.hpp"

namespace kelvane::fakes {
namespace {

using nlohmann::json;
using testing::BodyJson;
using testing::kTessarys;
using testing::PlatformFixture;
using testing::Status;

constexpr const char* kTemplates = "/dunmor/v1/custom-resource-template/accessible";
constexpr const char* kPublish = "/dunmor/v1/custom-resource-template/version";

// Joins the parts as they are, so rest has to begin with its own slash. The id isn't checked,
// which lets tests address a topology that doesn't exist, such as "topology-9".
std::string TopologyPath(const std::string& topology_id, std::string_view rest) {
  return "/dunmor/v1/topologies/" + topology_id + std::string(rest);
}

TEST(PlatformStateTest, ATessarySearchThatFindsNothingIsA404UnlessToldOtherwise) {
  PlatformFixture p;
  auto missing = p.Get(kTessarys, "name=absent");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(BodyJson(missing)["message"], "no tessary named absent");
  EXPECT_EQ(BodyJson(p.Get(kTessarys)), json::array());  // no name: a plain empty listing

  // A second fixture has its own state. Only the one option is set, so every other StateOptions
  // member keeps its default.
  PlatformFixture lenient({.state = {.tessary_search_not_found_is_404 = false}});
  auto empty = lenient.Get(kTessarys, "name=absent");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(BodyJson(empty), json::array());
}

TEST(PlatformStateTest, CreatedTessarysAreFoundByNameWithTheirTopology) {
  PlatformFixture p;
  // Seeded first, so it takes number 1 of both the Tessary and the topology counter. That is why
  // the Tessary created over HTTP below must be "tessary-2" with "topology-2".
  const std::string archived = p.fake->State().AddTessary("old", /*archived=*/true);
  const json create = {{"name", "my app"},
                       {"coreConfig", {{"provider", "gcp"}}},
                       {"includeDefaultPolicies", true},
                       {"labels", {"team-a"}}};
  auto created = p.Post(kTessarys, create.dump(), "defaultComponents=none");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const json tessary = BodyJson(created);
  EXPECT_EQ(tessary["uuid"], "tessary-2");
  EXPECT_EQ(tessary["name"], "my app");
  EXPECT_EQ(tessary["version"], 1);
  EXPECT_EQ(tessary["archived"], false);
  EXPECT_EQ(tessary["coreConfig"], create["coreConfig"]);
  EXPECT_EQ(tessary["includeDefaultPolicies"], true);

  // A second Tessary of the same name conflicts, while an empty name is a malformed request.
  // Neither may leave a record behind, or the exact one-element listings below would fail.
  EXPECT_EQ(Status(p.Post(kTessarys, create.dump())), 409);
  EXPECT_EQ(Status(p.Post(kTessarys, R"({"name":""})")), 400);
  // The %20 has to be decoded to a space before names are compared. Comparing with the whole array
  // also shows that the archived "old" doesn't slip into the result.
  EXPECT_EQ(BodyJson(p.Get(kTessarys, "name=my%20app")), json::array({tessary}));
  EXPECT_EQ(BodyJson(p.Get(kTessarys, "label=team-a")), json::array({tessary}));
  // A search by name returns archived Tessarys too, so a caller has to look at "archived" itself.
  const json old = BodyJson(p.Get(kTessarys, "name=old"));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0]["uuid"], archived);
  EXPECT_EQ(old[0]["archived"], true);

  auto topology = p.Get("/dunmor/v1/topologies", "tessaryId=tessary-2");
  ASSERT_TRUE(topology);
  ASSERT_EQ(topology->status, 200);
  const json record = BodyJson(topology);
  EXPECT_EQ(record["id"], "topology-2");
  EXPECT_EQ(record["tessaryId"], "tessary-2");
  // The topology's provider comes from coreConfig.provider of the creating request, here "gcp"
  // rather than the "aws" that seeding defaults to.
  EXPECT_EQ(record["cloudProvider"], "gcp");
  for (const char* required : {"deploymentType", "updatedAt"}) {
    EXPECT_TRUE(record[required].is_string()) << required;
  }
  // An id that matches nothing is a 404, but leaving the parameter out is a 400.
  EXPECT_EQ(Status(p.Get("/dunmor/v1/topologies", "tessaryId=tessary-9")), 404);
  EXPECT_EQ(Status(p.Get("/dunmor/v1/topologies")), 400);
}

class TemplateListingTest : public ::testing::Test {
 protected:
  // 45 templates: "t0".."t43" with one version each, and "t44" with two.
  void SetUp() override {
    // Even numbers get "aws" and odd ones "gcp": of 0 to 44 that makes 23 and 22. The counts
    // expected in the tests rest on this split.
    for (int i = 0; i < 45; ++i) {
      p.fake->State().AddTemplate(
          {{"resourceType", "t" + std::to_string(i)},
           {"provider", i % 2 == 0 ? "aws" : "gcp"},
           {"versionName", "1.0.0"},
           {"tfModuleSources", {{{"type", "remote"}, {"source", "org/m" + std::to_string(i)}}}}});
    }
    // No baseId is given, yet this becomes version 2 of the existing t44 template, because a
    // record joins the base that has its resourceType. It is the 46th version but adds no 46th
    // template, and it names no provider.
    p.fake->State().AddTemplate({{"resourceType", "t44"}, {"versionName", "2.0.0"}});
  }
  // Drops the HTTP status, so it suits only queries expected to succeed; the refusals below call
  // Get directly.
  json Page(std::string_view query) { return BodyJson(p.Get(kTemplates, query)); }
  static std::vector<std::string> Ids(const json& page) {
    std::vector<std::string> ids;
    // value() yields an empty string for an entry without "id", so a missing id shows up as a
    // mismatch in the comparison instead of an exception.
    for (const json& t : page["customResourceTemplates"]) ids.push_back(t.value("id", ""));
    return ids;
  }

  PlatformFixture p;
};

TEST_F(TemplateListingTest, PagesDefaultToTwentyAndCountEveryMatch) {
  const json first = Page("");
  EXPECT_EQ(first["page"], 1);
  EXPECT_EQ(first["per_page"], 20);
  EXPECT_EQ(first["totalCount"], 45);  // the newest version of each of 45 templates
  ASSERT_EQ(first["customResourceTemplates"].size(), 20u);
  EXPECT_EQ(first["customResourceTemplates"][0]["id"], "template-version-1");
  EXPECT_EQ(first["customResourceTemplates"][0]["baseId"], "template-1");
  EXPECT_EQ(first["customResourceTemplates"][0]["version"], 1);

  // With 45 matches at 20 a page, page 3 holds entries 41 to 45. Index 4 is therefore the last
  // template, t44, shown by its newer version.
  const json last = Page("page=3&per_page=20");
  ASSERT_EQ(last["customResourceTemplates"].size(), 5u);
  EXPECT_EQ(last["customResourceTemplates"][4]["versionName"], "2.0.0");
  EXPECT_EQ(last["customResourceTemplates"][4]["version"], 2);
  // Page 4 would start after entry 60 of 45. A page past the end is an empty list, not an error,
  // so a client can page until nothing comes back.
  EXPECT_TRUE(Page("page=4")["customResourceTemplates"].empty());

  // allVersions lifts the restriction to the newest version per template, adding the older t44
  // entry: 45 + 1 = 46. A page size of 200 must be honoured, or the list would be shorter than
  // totalCount.
  const json all = Page("page=1&per_page=200&allVersions=true");
  EXPECT_EQ(all["totalCount"], 46);
  EXPECT_EQ(all["customResourceTemplates"].size(), 46u);
  EXPECT_EQ(Page("allVersions=true&resourceType=t44")["totalCount"], 2);
  // The odd numbers 1 to 43 make 22. Neither version of t44 is "gcp", so the extra version doesn't
  // change the count.
  EXPECT_EQ(Page("cloudProvider=gcp&per_page=200")["totalCount"], 22);
}

TEST_F(TemplateListingTest, FieldsKeepOnlyTheNamedProperties) {
  const json page = Page("per_page=2&fields=id,baseId,tfModuleSources");
  ASSERT_EQ(page["customResourceTemplates"].size(), 2u);
  // Equality of the whole object proves that unnamed properties such as resourceType are gone, not
  // just that the named ones are there. The extra parentheses keep the commas inside the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(page["customResourceTemplates"][1],
            (json{{"id", "template-version-2"},
                  {"baseId", "template-2"},
                  {"tfModuleSources", {{{"type", "remote"}, {"source", "org/m1"}}}}}));
  // Page 2 at two per page is entries 3 and 4; narrowing the fields must not alter paging or
  // order.
  EXPECT_EQ(Ids(Page("per_page=2&page=2&fields=id")),
            (std::vector<std::string>{"template-version-3", "template-version-4"}));
}

TEST_F(TemplateListingTest, RefusesPagesThatAreNoPositiveNumbersAndUnknownFields) {
  // "2.0" is refused because only whole-number notation counts, and 99999999999 because it doesn't
  // fit a 32-bit int. In the last query the valid "id" doesn't save the request: one unknown field
  // refuses it all.
  for (const char* query : {"page=0", "page=x", "per_page=-1", "per_page=2.0", "page=99999999999",
                            "fields=id,nonsense"}) {
    auto answer = p.Get(kTemplates, query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << query;
  }
}

TEST(PlatformStateTest, PublishingAVersionAnswers201AndKeepsTheDecodedArchive) {
  PlatformFixture p;
  auto blob = utils::Base64EncodedZip({{"main.tf", "resource \"x\" \"y\" {}\n"}});
  ASSERT_TRUE(blob.has_value());
  // No Tessary exists in this fixture, so the 201 below also shows that publishing doesn't check
  // the tessaryId; it is merely kept with the request.
  json request = {{"resourceType", "my_module"},
                  {"label", "my module"},
                  {"provider", "aws"},
                  {"template", "//"},
                  {"iacType", "Terraform"},
                  {"source", {{"type", "BLOB"}}},
                  {"blob", *blob},
                  {"versionName", "0.0.0-experimental"},
                  {"tessaryId", "tessary-1"}};
  const std::string flags = "probeModuleVariables=true&probeModuleOutputs=true";
  // overwriteVersion is accepted even when there is nothing to overwrite yet, so a client may
  // always send it.
  auto published = p.Post(kPublish, request.dump(), flags + "&overwriteVersion=true");
  ASSERT_TRUE(published);
  ASSERT_EQ(published->status, 201) << published->body;
  const json record = BodyJson(published);
  EXPECT_EQ(record["id"], "template-version-1");
  EXPECT_EQ(record["baseId"], "template-1");
  EXPECT_EQ(record["resourceType"], "my_module");
  EXPECT_EQ(record["label"], "my module");
  EXPECT_FALSE(record.contains("blob"));

  // The same version again replaces it when overwriting, and is refused otherwise; another
  // version of the same resource type joins the same template.
  EXPECT_EQ(BodyJson(p.Post(kPublish, request.dump(), "overwriteVersion=true"))["id"],
            "template-version-1");
  // A version is identified by its resource type together with versionName. Without the flag the
  // same pair conflicts; changing only versionName, as below, gives a new version id under the
  // same baseId.
  EXPECT_EQ(Status(p.Post(kPublish, request.dump())), 409);
  request["versionName"] = "0.0.1";
  const json second = BodyJson(p.Post(kPublish, request.dump()));
  EXPECT_EQ(second["id"], "template-version-2");
  EXPECT_EQ(second["baseId"], "template-1");

  const auto versions = p.fake->State().PublishedTemplateVersions();
  // Three publishes succeeded, but the second replaced the first in place, which leaves two
  // entries.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].archive, utils::Base64Decode(*blob).value_or(""));
  // "PK\3\4" is the signature that opens a ZIP file's first entry, so this fails if the archive
  // were still kept as Base64 text.
  EXPECT_TRUE(versions[0].archive.starts_with("PK\3\4"));
  EXPECT_FALSE(versions[0].request.contains("blob"));
  EXPECT_EQ(versions[0].request["tessaryId"], "tessary-1");

  // versionName is still "0.0.1", which is already published, and no overwrite is asked for.
  // Getting 400 rather than 409 shows that the blob is decoded before the version is checked for a
  // conflict.
  request["blob"] = "not base64!";
  auto refused = p.Post(kPublish, request.dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(BodyJson(refused)["message"], "blob: illegal base64 data");
}

// A Tessary with a published template, as the import finds it after publishing its modules.
class TopologyTest : public ::testing::Test {
 protected:
  // Leaves the fixed ids the tests spell out: tessary-1, topology-1, and template-1 with
  // template-version-1 (1.0.0) and template-version-2 (2.0.0). The order of the loop matters,
  // since the version added last is the newest. Dereferencing the optional relies on AddTessary
  // having made the topology too.
  void SetUp() override {
    tessary = p.fake->State().AddTessary("app");
    topology = *p.fake->State().TopologyIdOf(tessary);
    for (const char* version : {"1.0.0", "2.0.0"}) {
      p.fake->State().AddTemplate(
          {{"resourceType", "mod"}, {"versionName", version}, {"provider", "aws"}});
    }
  }
  // Posts a resource and returns the decoded answer, also for an expected refusal. It uses EXPECT
  // and an early return because googletest's ASSERT macros work only in functions returning void.
  // With no answer at all the result is a null json.
  json CreateResource(const json& body, int status = 201) {
    auto answer = p.Post(TopologyPath(topology, "/resources"), body.dump());
    EXPECT_TRUE(answer);
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, status) << answer->body;
    return BodyJson(answer);
  }

  PlatformFixture p;
  std::string tessary;
  std::string topology;
};

TEST_F(TopologyTest, ResourcesNameTheirTemplateByBaseIdOrById) {
  const json latest = CreateResource({{"resourceType", "mod"},
                                      {"iacType", "Terraform"},
                                      {"templateRefName", "Latest"},
                                      {"templateBaseId", "template-1"}});
  EXPECT_EQ(latest["id"], "resource-1");
  // A base id with "Latest" resolves to the newest version, whereas a templateId below pins
  // exactly one. In both cases the answer fills in whichever of the two ids the request left out.
  EXPECT_EQ(latest["templateId"], "template-version-2");
  EXPECT_EQ(latest["versionName"], "2.0.0");
  EXPECT_EQ(latest["misconfigurations"], json::array());
  const json by_id = CreateResource(
      {{"resourceType", "mod"}, {"iacType", "Terraform"}, {"templateId", "template-version-1"}});
  EXPECT_EQ(by_id["templateBaseId"], "template-1");
  EXPECT_EQ(by_id["versionName"], "1.0.0");

  // An unknown template is a fault of the request body and answers 400; only an unknown topology
  // in the path answers 404.
  CreateResource({{"resourceType", "mod"}, {"templateBaseId", "template-9"}}, 400);
  CreateResource({{"resourceType", "mod"}, {"templateId", "template-version-9"}}, 400);
  // The base exists but has no version 3.0.0. A templateRefName that names no version must be
  // refused, not quietly replaced by the newest one.
  CreateResource(
      {{"resourceType", "mod"}, {"templateBaseId", "template-1"}, {"templateRefName", "3.0.0"}},
      400);
  CreateResource({{"resourceType", ""}}, 400);
  auto elsewhere = p.Post(TopologyPath("topology-9", "/resources"), R"({"resourceType":"mod"})");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);
  // Only the two accepted requests left a resource, so a refusal stores nothing.
  EXPECT_EQ(p.fake->State().Resources(topology).size(), 2u);
}

TEST_F(TopologyTest, UpdatesApplyToAllResourcesOrToNone) {
  // Naming a template is optional: a resource type alone is enough for a 201.
  CreateResource({{"resourceType", "mod"}});
  CreateResource({{"resourceType", "mod"}});
  const json update = {{"resourceId", "resource-1"},
                       {"identifier", "web"},
                       {"configuration", {{"region", {{"_syntax", "hcl"}, {"_value", "var.r"}}}}},
                       {"providerBindings", {{"aws", {{"name", "aws"}, {"alias", ""}}}}}};
  const std::string path = TopologyPath(topology, "/resources");
  // The valid update stands first on purpose. Code that applied entries as it met them would have
  // written "identifier" to resource-1 before reaching the unknown resource-9.
  auto refused = p.Put(path, json::array({update, {{"resourceId", "resource-9"}}}).dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_FALSE(p.fake->State().Resources(topology)[0].contains("identifier"));

  auto applied = p.Put(path, json::array({update}).dump());
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->status, 200);
  EXPECT_EQ(applied->body, "");
  // The successful answer has an empty body, so the result has to be read from the state.
  const json resource = p.fake->State().Resources(topology)[0];
  for (const char* key : {"identifier", "configuration", "providerBindings"}) {
    EXPECT_EQ(resource[key], update[key]) << key;
  }
  // An empty array is a valid update of nothing, but the body must be an array, so an object is
  // refused.
  EXPECT_EQ(Status(p.Put(path, "[]")), 200);
  EXPECT_EQ(Status(p.Put(path, "{}")), 400);
}

TEST_F(TopologyTest, ConnectionsJoinResourcesOfTheTopology) {
  CreateResource({{"resourceType", "mod"}});
  CreateResource({{"resourceType", "mod"}});
  const std::string path = TopologyPath(topology, "/resource-connections");
  json request = {{"sourceResourceId", "resource-1"},
                  {"targetResourceId", "resource-2"},
                  {"connectionType", "DEPENDSON"}};
  auto created = p.Post(path, request.dump());
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  // The answer isn't an echo of the request: connectionType moves from the top level into "data".
  EXPECT_EQ(BodyJson(created), (json{{"id", "connection-1"},
                                     {"sourceResourceId", "resource-1"},
                                     {"targetResourceId", "resource-2"},
                                     {"data", {{"connectionType", "DEPENDSON"}}}}));
  // One unknown end is enough for a 404, even though the source exists, and no connection is
  // stored.
  request["targetResourceId"] = "resource-7";
  EXPECT_EQ(Status(p.Post(path, request.dump())), 404);
  EXPECT_EQ(p.fake->State().Connections(topology).size(), 1u);
}

TEST_F(TopologyTest, UploadsKeepTheHclTextPerKind) {
  // Runs over kAllBlockKinds, so a kind added there is tested without a change here. All kinds go
  // to the same topology, and each list still has one entry, which shows that kinds are kept
  // apart.
  for (BlockKind kind : kAllBlockKinds) {
    const std::string path =
        TopologyPath(topology, "/tf-blocks/" + std::string(BlockPathSegment(kind)));
    // The text carries the kind's own list key, so a block filed under the wrong kind would be
    // noticed.
    const std::string hcl = "# " + std::string(BlockListKey(kind)) + "\n";
    auto uploaded = p.Upload(path, hcl);
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const json list = BodyJson(uploaded)[std::string(BlockListKey(kind))];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["hcl"], hcl);
    EXPECT_EQ(list[0]["topologyId"], topology);
    const auto kept = p.fake->State().UploadedBlocks(topology, kind);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].hcl, hcl);
    EXPECT_EQ(kept[0].file_name, "blocks.tf");
  }
  const std::string variables = TopologyPath(topology, "/tf-blocks/variables");
  // Uploads add to a kind rather than replace it, and the answer lists all its blocks: the one
  // from the loop and this one make two.
  auto second = p.Upload(variables, "variable \"b\" {}\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(BodyJson(second)["tfVariables"].size(), 2u);
  // The third argument renames the form part. Content sent under any name but "hcl" is refused.
  auto wrong_part = p.Upload(variables, "x", "file");
  ASSERT_TRUE(wrong_part);
  EXPECT_EQ(wrong_part->status, 400);
  EXPECT_EQ(BodyJson(wrong_part)["message"], "the form has no file part hcl");
}

TEST_F(TopologyTest, EnvironmentProfilesAreNamedOncePerTopology) {
  const json profile = {{"profileName", "dev"},
                        {"color", "#FFDD00"},
                        {"topologyId", topology},
                        {"variables", {{{"name", "region"}, {"value", "eu-west-1"}}}},
                        {"stateBackend", {{"hcl", "backend \"s3\" {}"}, {"editorMode", true}}}};
  auto created = p.Post("/dunmor/v1/environment-profile", profile.dump());
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  // The answer must be the request unchanged plus an id, so whole objects are compared and a
  // dropped or altered property would fail.
  json expected = profile;
  expected["id"] = "env-profile-1";
  EXPECT_EQ(BodyJson(created), expected);
  EXPECT_EQ(p.fake->State().EnvProfiles(topology), std::vector<json>{expected});
  EXPECT_EQ(Status(p.Post("/dunmor/v1/environment-profile", profile.dump())), 409);
  // The name is the same as before; the unknown topology is what turns the answer into a 404.
  json elsewhere = profile;
  elsewhere["topologyId"] = "topology-9";
  EXPECT_EQ(Status(p.Post("/dunmor/v1/environment-profile", elsewhere.dump())), 404);
  const json topology_record = BodyJson(p.Get("/dunmor/v1/topologies", "tessaryId=" + tessary));
  // A topology record carries its profiles in full, and the refused duplicate must not appear
  // among them.
  EXPECT_EQ(topology_record["envProfiles"], json::array({expected}));
}

TEST_F(TopologyTest, TheWipeEmptiesTheTopologyOnlyWhenAskedToOverride) {
  CreateResource({{"resourceType", "mod"}});
  // A block is uploaded beside the resource so that the wipe has to clear both kinds of content.
  ASSERT_EQ(Status(p.Upload(TopologyPath(topology, "/tf-blocks/locals"), "locals {}\n")), 201);
  const std::string wipe = "/dunmor/v1/tessarys/" + tessary + "/minimal-topology/import";
  const std::string body = R"({"config":{"allowEmptyResourcesDuringImport":true},"resources":[]})";
  // Without the override a filled topology conflicts, and an explicit "false" counts the same as
  // leaving the parameter out.
  EXPECT_EQ(Status(p.Post(wipe, body)), 409);
  EXPECT_EQ(Status(p.Post(wipe, body, "overrideExistingTopology=false")), 409);
  auto wiped = p.Post(wipe, body, "overrideExistingTopology=true");
  ASSERT_TRUE(wiped);
  ASSERT_EQ(wiped->status, 200);
  // The wipe empties the topology in place. Its id survives, so ids a client already holds stay
  // valid.
  EXPECT_EQ(BodyJson(wiped)["id"], topology);
  EXPECT_EQ(BodyJson(wiped)["resources"], json::array());
  EXPECT_TRUE(p.fake->State().Resources(topology).empty());
  EXPECT_TRUE(p.fake->State().UploadedBlocks(topology, BlockKind::kLocals).empty());

  // Named resources and connections between them; a name used twice or unknown is refused.
  const json named = {
      {"resources",
       {{{"name", "a"}, {"iacType", "Terraform"}, {"resourceType", "x"}},
        {{"name", "b"}, {"iacType", "Terraform"}, {"resourceType", "y"}}}},
      {"resourceConnections", {{{"sourceResourceName", "a"}, {"targetResourceName", "b"}}}}};
  const json imported = BodyJson(p.Post(wipe, named.dump(), "overrideExistingTopology=true"));
  ASSERT_EQ(imported["resources"].size(), 2u);
  // Connections in the request refer to resources by name, and the answer has those names turned
  // into the new ids: target "b" is the second resource.
  EXPECT_EQ(imported["resourceConnections"][0]["targetResourceId"], imported["resources"][1]["id"]);
  json twice = named;
  // With two resources called "a", the connection's source would be ambiguous. The override
  // doesn't excuse this.
  twice["resources"][1]["name"] = "a";
  EXPECT_EQ(Status(p.Post(wipe, twice.dump(), "overrideExistingTopology=true")), 400);

  const std::string old = p.fake->State().AddTessary("old", /*archived=*/true);
  // An archived Tessary refuses the import even with the override, so here the 409 can't be cured
  // by asking again with the parameter set.
  EXPECT_EQ(Status(p.Post("/dunmor/v1/tessarys/" + old + "/minimal-topology/import", body,
                          "overrideExistingTopology=true")),
            409);
  EXPECT_EQ(Status(p.Post("/dunmor/v1/tessarys/tessary-9/minimal-topology/import", body)), 404);
}

}  // namespace
}  // namespace kelvane::fakes
