// The platform import from the command line, end to end: the built binary against the fake
// platform (a real HTTP server in the test's process), on the example configuration (local and
// remote module calls, two environments, a backend, an include file).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "hcl/parser.hpp"
#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/platform_fixture.hpp"
#include "tests/e2e/unzip.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakePlatform;

// Drives the built binary as a child process against a server in the test's process and judges it
// by exit code, output, the journal of requests and the state those requests left. A test builds a
// Platform, scripts answers or seeds state, and only then starts a run. Journal and state build up
// over the runs of one Platform, so the test that compares two imports clears the journal between
// them, and the one that needs a fresh server builds a second Platform. Content drops what the
// platform assigns, and Operations flattens the journal into a list to compare whole.
constexpr const char* kToken = "tok-3f9a61c2-never-logged";
constexpr const char* kProject = "proj-webshop";

// The fake platform set up for the example configuration, and a copy of the example to import.
struct Platform : PlatformFixture {
  TempDir dir;
  // Initialised from dir, so it has to stay declared after it; members are built in the order of
  // declaration.
  fs::path source = fs::path(dir.Path()) / "webshop";

  // The base starts the server before the body runs. The registry module's template has to be on
  // offer before the first import, since the expected counts of published templates (four) rest on
  // it.
  Platform() : PlatformFixture(kToken, kProject) {
    OfferVpcTemplate();
    // Runs work on a copy, so whatever they write stays out of the source tree. Without the
    // recursive option only the top-level files would be copied, and env/ and scripts/ would be
    // left out.
    fs::copy(fs::path(KELVANE_SOURCE_DIR) / "examples" / "webshop", source,
             fs::copy_options::recursive);
  }

  // The run starts in the copy, which is what the relative scripts/bootstrap.sh refers to. Extra
  // arguments go after the fixed ones.
  RunResult Import(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"import",  "tessary",         "--tessary-name",
                                     "webshop", "--include-files", "scripts/bootstrap.sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunKelvane(args, Options(source));
  }

  // One name per request in order of arrival, so a retried call shows up once for each attempt.
  std::vector<std::string> Operations() const {
    std::vector<std::string> ops;
    for (const auto& entry : fake->Journal()) ops.push_back(entry.operation);
    return ops;
  }
};

// The topology's content without the identifiers the platform gave it, to compare two runs.
nlohmann::json Content(const FakePlatform& fake) {
  nlohmann::json state = fake.State().ToJson();
  // Only the first topology is compared; at() throws when there is none, so two empty states can't
  // pass as equal.
  nlohmann::json topology = state["topologies"].at(0);
  // Connections name their ends by platform id, which may differ between imports. This map turns
  // ids back into identifiers, so it has to be filled before the connections are read: with r1
  // named "a" and r2 named "b", the link r1 to r2 becomes "a -> b".
  std::map<std::string, std::string> identifier_of;
  nlohmann::json resources = nlohmann::json::array();
  for (const auto& r : topology["resources"]) {
    identifier_of[r["id"]] = r.value("identifier", "");
    resources.push_back({{"identifier", r.value("identifier", "")},
                         {"resourceType", r["resourceType"]},
                         {"configuration", r.value("configuration", nlohmann::json())},
                         {"providerBindings", r.value("providerBindings", nlohmann::json())}});
  }
  // A set makes the order of the connections irrelevant, and equal ones count once.
  std::set<std::string> connections;
  for (const auto& c : topology["resourceConnections"]) {
    connections.insert(identifier_of[c["sourceResourceId"]] + " -> " +
                       identifier_of[c["targetResourceId"]]);
  }
  nlohmann::json blocks = nlohmann::json::object();
  for (const auto& [kind, list] : topology["blocks"].items()) {
    // A kind gets its entry with its first block, so a kind with an empty list compares equal to
    // one that is absent. The order of blocks within a kind does count.
    for (const auto& block : list) blocks[kind].push_back(block["hcl"]);
  }
  nlohmann::json profiles = nlohmann::json::array();
  // Taken by value, so that erasing the id leaves the topology as it was. The profiles aren't
  // sorted: two runs must create them in the same order.
  for (auto p : topology["envProfiles"]) {
    p.erase("id");
    profiles.push_back(p);
  }
  // JSON arrays compare element by element, so the resources need an order that doesn't depend on
  // the platform's.
  std::sort(resources.begin(), resources.end(),
            [](const auto& a, const auto& b) { return a["identifier"] < b["identifier"]; });
  return {{"resources", resources},
          {"connections", connections},
          {"blocks", blocks},
          {"profiles", profiles},
          {"metadata", topology["metadata"]}};
}

// Pins the full sequence of requests. Comparing the whole list also catches an extra, repeated or
// missing call, so a new step in the import has to be added here at its place.
TEST(PlatformImportE2ETest, AFirstImportWritesEverythingInOrder) {
  Platform p;
  const std::string metadata_file = (fs::path(p.dir.Path()) / "metadata.json").string();
  const RunResult run = p.Import({"--metadata-output-file", metadata_file});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const std::vector<std::string> ops = p.Operations();
  std::vector<std::string> expected = {"GetAccessibleCustomResourceTemplates", "GetTessarys",
                                       "CreateTessarys", "V1GetTopologyFromTessaryId"};
  // Four uploads for five resources: the registry module's template is already on offer and isn't
  // published again.
  expected.insert(expected.end(), 4, "CreateNewResourceTemplateVersionByResourceType");
  expected.insert(expected.end(), 5, "CreateResource");
  expected.insert(
      expected.end(),
      {"UpdateResources", "CreateResourceConnection", "CreateTFVariables", "CreateTFLocals",
       "CreateTFMovedBlocks", "CreateTFOutputs", "CreateTFProviders", "CreateTFTerraformBlocks",
       "CreateEnvProfile", "CreateEnvProfile", "GetTopologyMetadata", "UpdateTopologyMetadata"});
  EXPECT_EQ(ops, expected);
  for (const auto& entry : p.fake->Journal()) {
    // The conditional picks the expected prefix: the two operations on the Tessary itself live
    // under one API, the others under the second.
    EXPECT_TRUE(entry.path.starts_with(
        entry.operation == "GetTessarys" || entry.operation == "CreateTessarys" ? "/brelto/api/v1/"
                                                                                : "/dunmor/v1/"))
        << entry.path;
    EXPECT_EQ(entry.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(entry.Query("orgId"), kProject);
    // The one failure answer: the look-up of a Tessary that does not exist yet.
    EXPECT_EQ(entry.status / 100, entry.operation == "GetTessarys" ? 4 : 2)
        << entry.operation << " " << entry.status;
  }

  // Every uploaded HCL text parses.
  const nlohmann::json topology = p.fake->State().ToJson()["topologies"].at(0);
  for (const auto& [kind, blocks] : topology["blocks"].items()) {
    for (const auto& block : blocks) {
      const auto parsed = hcl::ParseConfig(block["hcl"].get<std::string>(), kind);
      EXPECT_FALSE(parsed.diagnostics.HasErrors()) << kind << "\n" << block["hcl"];
    }
  }
  // Every module archive unpacks to the module's files.
  std::map<std::string, std::set<std::string>> archives;
  for (const auto& published : p.fake->State().PublishedTemplateVersions()) {
    for (const auto& [name, content] : Unzip(published.archive)) {
      // Files are gathered under the template's label, so two uploads with one label would merge
      // into one entry. With four uploads in the journal, the size of 4 checked below means that
      // the labels are distinct.
      archives[published.request["label"]].insert(name);
      if (name.ends_with(".tf")) {
        EXPECT_FALSE(hcl::ParseConfig(content, name).diagnostics.HasErrors()) << name;
      }
    }
  }
  EXPECT_EQ(archives["app"], (std::set<std::string>{"main.tf", "outputs.tf", "variables.tf"}));
  EXPECT_EQ(archives["resource.aws_s3_bucket.assets"],
            (std::set<std::string>{"main.tf", "outputs.tf", "variables.tf"}));
  EXPECT_EQ(archives.size(), 4u);

  EXPECT_EQ(topology["envProfiles"].size(), 2u);
  EXPECT_TRUE(topology["metadata"]["files"].contains("scripts/bootstrap.sh"));
  std::ifstream in(metadata_file);
  // Parsing throws on a missing or empty file, which fails the test. The comparison below is
  // between JSON values, so layout and key order don't matter.
  const nlohmann::json metadata = nlohmann::json::parse(in);
  EXPECT_EQ(metadata, nlohmann::json::parse(R"({"tessaryId":"tessary-1","tessaryName":"webshop",
                                                "topologyId":"topology-1"})"));
}

// The second run finds the Tessary, so ImportMinimalTopology takes the place that CreateTessarys
// has in a first import.
TEST(PlatformImportE2ETest, ASecondImportWipesTheTessaryAndEndsWithTheSameContent) {
  Platform p;
  ASSERT_EQ(p.Import().exit_code, 0);
  // Taken before the second run, which changes the same state in place.
  const nlohmann::json first = Content(*p.fake);
  // Clears the requests only; the Tessary and its content have to remain for the second run to
  // find.
  p.fake->ClearJournal();
  const RunResult again = p.Import();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const auto ops = p.Operations();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(ops.begin() + 1, ops.begin() + 4),
            (std::vector<std::string>{"GetTessarys", "ImportMinimalTopology",
                                      "V1GetTopologyFromTessaryId"}));
  // Leftovers of the first import would show up here as additional resources, blocks or profiles.
  EXPECT_EQ(Content(*p.fake), first);
  EXPECT_EQ(p.fake->State().Tessarys().size(), 1u);
}

TEST(PlatformImportE2ETest, ImportEnvironmentsAloneCreatesTheProfiles) {
  Platform p;
  // This command looks the Tessary up and doesn't create it, so it has to exist beforehand.
  p.fake->State().AddTessary("webshop");
  const std::vector<std::string> args = {
      "import",  "environments",        "--tessary-name",
      "webshop", "--environment-files", "env/staging.tfvars,env/production.tfvars"};
  const RunResult run = RunKelvane(args, p.Options(p.source));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Two files in the comma-separated option make two profiles, and no resource or template call is
  // sent.
  EXPECT_EQ(p.Operations(), (std::vector<std::string>{"GetTessarys", "V1GetTopologyFromTessaryId",
                                                      "CreateEnvProfile", "CreateEnvProfile"}));

  std::vector<std::string> unknown = args;
  // Index 3 is the value after --tessary-name; a change to the order of args has to be carried
  // over here.
  unknown[3] = "no-such-tessary";
  const RunResult missing = RunKelvane(unknown, p.Options(p.source));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(
      missing.err.find("Error: error initializing IaC with tessary name: tessary not found\n"),
      std::string::npos)
      << missing.err;
}

// Joining the address and a path without care for the slash would give "//brelto/api/v1/", which
// the prefix check on each journal entry rejects.
TEST(PlatformImportE2ETest, ABaseURLWithATrailingSlashReachesTheSameAddresses) {
  Platform p;
  p.fake->State().AddTessary("webshop");
  const RunResult run =
      RunKelvane({"import", "environments", "--tessary-name", "webshop", "--environment-files",
                  "env/staging.tfvars,env/production.tfvars", "--url", p.fake->BaseURL() + "/"},
                 p.Options(p.source));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(p.Operations(), (std::vector<std::string>{"GetTessarys", "V1GetTopologyFromTessaryId",
                                                      "CreateEnvProfile", "CreateEnvProfile"}));
  for (const auto& entry : p.fake->Journal()) {
    EXPECT_TRUE(entry.path.starts_with("/brelto/api/v1/") || entry.path.starts_with("/dunmor/v1/"))
        << entry.path;
  }
}

TEST(PlatformImportE2ETest, ServerErrorsAreRetriedAndAPersistentOneEndsTheRunNamingItsStep) {
  Platform p;
  // Three failures in a row are fewer than the client's attempts, so the import recovers. The
  // journal then holds the three failed requests and the five that created resources, eight in
  // all.
  ASSERT_TRUE(p.fake->Script("CreateResource", {.times = 3, .status = 503}));
  const RunResult survived = p.Import();
  ASSERT_EQ(survived.exit_code, 0) << survived.err;
  EXPECT_EQ(p.fake->CallsOf("CreateResource").size(), 5u + 3u);

  // A second fixture, so that the journal and state of the surviving run don't mix with those of
  // the failing one.
  Platform q;
  // Ten failures are more than the client attempts for one call, so the step can't recover.
  ASSERT_TRUE(q.fake->Script("CreateTFOutputs", {.times = 10, .status = 500}));
  const RunResult failed = q.Import();
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Failed to configure outputs"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("Successfully configured variables"), std::string::npos);
  // The leading newline ties the match to the start of a line. The next search starts from here,
  // so a status logged for an earlier attempt doesn't satisfy it.
  const size_t error_line = failed.err.find("\nError: error creating outputs: ");
  ASSERT_NE(error_line, std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("server error: 500 Internal Server Error", error_line),
            std::string::npos);
  // Nothing after the failing step was sent.
  EXPECT_TRUE(q.fake->CallsOf("CreateTFProviders").empty());
  EXPECT_TRUE(q.fake->CallsOf("CreateEnvProfile").empty());
}

TEST(PlatformImportE2ETest, TheTokenAppearsInNoLogLineEvenWhenDebugging) {
  Platform p;
  // Token, address and project come as options here and not through the environment, so the
  // command line itself is among the things that might be logged.
  const RunResult run =
      RunKelvane({"import", "tessary", "-d", "--tessary-name", "webshop", "--token", kToken,
                  "--url", p.fake->BaseURL(), "--project", kProject},
                 RunOptions{.cwd = p.source.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Shows that debug logging was on; without it the absence checks below would prove nothing.
  EXPECT_NE(run.err.find("DEBUG"), std::string::npos);
  EXPECT_EQ(run.err.find(kToken), std::string::npos);
  EXPECT_EQ(run.out.find(kToken), std::string::npos);
  EXPECT_EQ(run.err.find(std::string("orgId=") + kProject), std::string::npos);
}

TEST(PlatformImportE2ETest, TheDemoSummaryTellsPublishedFromOfferedTemplatesAsTheJournalDoes) {
  Platform p;  // offers the template of the example's registry module
  const fs::path dir(p.dir.Path());
  const RunResult run = p.Import({"--metadata-output-file", (dir / "metadata.json").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script reads it.
  std::ofstream(dir / "platform.json") << p.fake->DumpJson().dump();
  fs::create_directory(dir / "out");

  std::vector<std::string> published;
  for (const auto& entry : p.fake->CallsOf("CreateNewResourceTemplateVersionByResourceType")) {
    ASSERT_EQ(entry.status, 201);
    published.push_back(nlohmann::json::parse(entry.body).at("label"));
  }
  // The summary is expected to list the labels in sorted order, whatever order they were published
  // in.
  std::sort(published.begin(), published.end());
  ASSERT_EQ(published.size(), 4u);
  // The one template beyond the published four is the one that the fixture offered.
  ASSERT_EQ(p.fake->State().ToJson()["templates"].size(), published.size() + 1);

  const RunResult summary = RunProgram(
      std::string(KELVANE_SOURCE_DIR) + "/scripts/demo-summary",
      {(dir / "platform.json").string(), (dir / "metadata.json").string(), (dir / "out").string()});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.out.find(fmt::format("\n  4 module templates published by the import: {}\n"
                                         "  1 module template offered by the platform "
                                         "beforehand (--template): "
                                         "terraform-aws-modules/vpc/aws@5.1.2\n",
                                         fmt::join(published, ", "))),
            std::string::npos)
      << summary.out;
}

TEST(PlatformImportE2ETest, TextFromThePlatformIsShownEscapedAndStartsNoLineOfItsOwn) {
  Platform p;
  // A topology whose cloud provider would clear the screen and print an error line of its own.
  ASSERT_TRUE(p.fake->Script(
      "V1GetTopologyFromTessaryId",
      {.status = 200,
       .body = R"({"id":"topology-9","tessaryId":"tessary-1","deploymentType":"terraform",)"
               R"("updatedAt":"2025-01-01T00:00:00Z","resources":[],"resourceConnections":[],)"
               R"("envProfiles":[],"cloudProvider":"aws\u001b[2J\nError: forged"})"}));
  const RunResult run = p.Import();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  // Here the backslashes are plain text: this is what the user should see in place of the control
  // characters.
  const std::string escaped = R"(aws\x1b[2J\nError: forged is not a valid CloudProvider)";
  EXPECT_NE(run.err.find("\nError: error initializing IaC with tessary name: error retrieving "
                         "topology ID: error retrieving topology ID: " +
                         escaped + "\n"),
            std::string::npos)
      << run.err;
  // Every line is the program's own: one error line, the rest log entries and their
  // continuation lines.
  int error_lines = 0;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // A line break let through unescaped would put "Error: forged" on a line of its own and bring
    // the count to 2.
    if (line.starts_with("Error: ")) {
      ++error_lines;
    } else {
      EXPECT_TRUE(line.starts_with("20") || line.starts_with("    ")) << line;
    }
  }
  EXPECT_EQ(error_lines, 1) << run.err;
  EXPECT_NE(run.err.find("error: error initializing IaC with tessary name: error retrieving "
                         "topology ID: error retrieving topology ID: " +
                         escaped + "\n"),
            std::string::npos)
      << run.err;
}

// A first import carries on after the failed look-up of a missing Tessary, whereas this 400 ends
// the run. The scripted message repeats the token and holds an escape byte, to show that text from
// the server is masked and escaped too.
TEST(PlatformImportE2ETest, TheProblemOfAClientErrorIsLoggedOnItsWarnLine) {
  Platform p;
  ASSERT_TRUE(p.fake->Script(
      "GetTessarys",
      {.status = 400,
       .body = fmt::format(R"({{"msg":"name \"web\u001b[31mshop\" refused for {}",)"
                           R"("errCode":"INVALID_NAME","extras":[{{"field":"name"}}]}})",
                           kToken)}));
  const RunResult run = p.Import();
  EXPECT_EQ(run.exit_code, 1);
  // Matched as one block, so the order of the fields and their indentation count. Both query
  // values are masked, and the escape byte appears as the text \x1b.
  const std::string entry =
      " WARN  error response\n"
      "                      ├ status: 400 Bad Request\n"
      R"(                      ├ problem: name "web\x1b[31mshop" refused for xxxxx)"
      "\n"
      R"(                      ├ details: [{"field":"name"}])"
      "\n"
      "                      ├ version: 0.11.9\n"
      "                      ├ service: kelvane\n"
      "                      ├ url: " +
      p.fake->BaseURL() +
      "/brelto/api/v1/tessarys?name=xxxxx&orgId=xxxxx\n"
      "                      └ method: GET\n";
  EXPECT_NE(run.err.find(entry), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(kToken), std::string::npos);
  EXPECT_NE(run.err.find("\nError: error initializing IaC with tessary name: error retrieving "
                         "existing tessarys: 400 Bad Request\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace kelvane::testing
