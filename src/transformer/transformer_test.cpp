// Construction, the root-assignment rule of each version, and one worked example run through
// every step under v3 and v4.

#include "transformer/transformer.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "transformer/testing_util.hpp"

namespace kelvane::transformer {
namespace {

using testing::FileText;
using testing::Fixture;
using testing::ModuleFile;
using testing::TempDir;

// Builds a strategy from address-to-root flags. An address left out of the map has no assignment
// at all, which differs from one listed as false.
strategy::ImportStrategy StrategyWith(std::map<std::string, bool> roots, std::string env = "") {
  strategy::ImportStrategy s;
  s.Version = "v1";
  s.Name = "test";
  // Engages the optional before the loop dereferences it, so an empty map gives an empty set of
  // assignments and not an absent one.
  s.Assignments.emplace();
  for (const auto& [address, root] : roots) {
    s.Assignments->emplace(parser::HCLBlockAddress(address), strategy::Assignment{root});
  }
  s.RootBackend.Env = std::move(env);
  return s;
}

// The configuration and the graph are null throughout, which shows that construction depends on
// the version and the strategy alone. The pair of v3 rows shows that a strategy is neither
// required nor rejected there, and "V4" that the version is case-sensitive.
TEST(NewTransformerTest, ChecksVersionAndStrategy) {
  Context ctx;
  const strategy::ImportStrategy s = StrategyWith({});
  struct Case {
    std::string version;
    const strategy::ImportStrategy* strategy;
    std::string error;  // empty: success
  };
  for (const Case& c : std::vector<Case>{
           {"v3", nullptr, ""},
           {"v3", &s, ""},
           {"v4", &s, ""},
           {"v4", nullptr, "strategy is required for transformer version v4"},
           {"v5", &s, "invalid transformer version v5"},
           {"V4", &s, "invalid transformer version V4"},
           {"", &s, "invalid transformer version "},
       }) {
    auto t = NewTransformer(ctx, nullptr, nullptr, c.strategy, c.version);
    if (c.error.empty()) {
      // Stops the test on a failed construction, since the next lines dereference the transformer.
      ASSERT_TRUE(t) << c.version << ": " << t.error().What();
      EXPECT_EQ((*t)->Version(), c.version);
      EXPECT_TRUE((*t)->Supported());
    } else {
      ASSERT_FALSE(t) << c.version;
      EXPECT_EQ(t.error().What(), c.error);
    }
  }
}

// A transformer without a configuration can be built, and the step getters still return functions.
// The error appears only when such a function is called, and it is a Result and not a crash.
TEST(NewTransformerTest, StepsWithoutConfigurationFail) {
  Context ctx;
  auto t = NewTransformer(ctx, nullptr, nullptr, nullptr, "v3");
  ASSERT_TRUE(t);
  auto envs = (*t)->EnvironmentsTransformer()(ctx);
  ASSERT_FALSE(envs);
  EXPECT_EQ(envs.error().What(), "terraform configuration is not set");
  auto files = (*t)->ExtraFiles()(ctx);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().What(), "terraform configuration is not set");
}

// Which module calls are at the root: those in the remote index or bound to a directory module.
std::set<std::string> RootCalls(const Fixture& f) {
  // Remote modules are keyed by block address, so their keys are root calls already. Local modules
  // need sorting out by name first.
  std::set<std::string> out;
  for (const auto& [address, _] : f.RemoteModules()) out.insert(address.String());
  for (const auto& [name, ref] : f.LocalModules()) {
    // A generated wrapper is named after its dotted address, such as module.registry, while a
    // directory module is named after its directory, such as mod. Skipping the address prefixes
    // leaves the directory modules, and the blocks bound to those are calls kept at the root. A
    // test directory must therefore not start with one of these prefixes.
    if (!name.starts_with("module.") && !name.starts_with("resource.") &&
        !name.starts_with("data.")) {
      for (const auto& a : ref.BlockAddresses()) out.insert(a.String());
    }
  }
  return out;
}

// One configuration with a local, a registry and a git call goes through both versions. The git
// call is missing from the strategy and is not local, so it is expected at the root in neither.
TEST(RootAssignmentTest, V3KeepsLocalPathCallsV4FollowsTheStrategy) {
  TempDir dir;
  dir.Write("main.tf", R"(module "local" {
  source = "./mod"
}
module "registry" {
  source = "hashicorp/consul/aws"
}
module "git" {
  source = "git::https://example.com/x.git"
}
)");
  // Gives the local source a directory to point at; its content does not matter here.
  dir.Write("mod/main.tf", "");
  // The strategy says the opposite of the v3 rule; v3 ignores it.
  const auto s = StrategyWith({{"module.local", false}, {"module.registry", true}});
  // The two results share no address: v3 keeps module.local although the strategy says false, and
  // v4 keeps module.registry although its source is not local.
  EXPECT_EQ(RootCalls(Fixture::Load(dir.Path(), "v3", s)), std::set<std::string>{"module.local"});
  EXPECT_EQ(RootCalls(Fixture::Load(dir.Path(), "v4", s)),
            std::set<std::string>{"module.registry"});
}

// Blocks that no step carries over: an import or removed block refuses the configuration with
// the file and line of each; every other one gets a warning line of its own.
TEST(CheckBlocksCarriedOverTest, RefusesPlanChangingBlocksAndNamesTheOthers) {
  constexpr char kOthers[] = R"(resource "a" "b" {}
check "health" {}
resource "one_label" {}

locals "x" {
  y = 1
}
)";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::string error;                                          // empty: accepted
    std::vector<std::pair<std::string, std::string>> warnings;  // block address, location
  };
  // The last case mixes both outcomes over two files: the error must list removed and import
  // blocks in file and line order, and the check block must still get its warning although the
  // configuration is refused.
  const std::vector<Case> cases = {
      {"nothing left over", {{"main.tf", "resource \"a\" \"b\" {}\n"}}, "", {}},
      {"other blocks are named one by one",
       {{"main.tf", kOthers}},
       "",
       {{"check.health", "main.tf:2"},
        {"resource.one_label", "main.tf:3"},
        {"locals.x", "main.tf:5"}}},
      {"an import block",
       {{"main.tf", "resource \"a\" \"b\" {}\n\nimport {\n  to = a.b\n  id = \"x\"\n}\n"}},
       "cannot import a configuration that holds import or removed blocks (import block at "
       "main.tf:3): apply them with Terraform and remove them from the configuration first",
       {}},
      {"removed and import blocks in two files, with an other block",
       {{"a.tf",
         "check \"c\" {}\nremoved {\n  from = a.b\n  lifecycle {\n    destroy = false\n  }\n}\n"},
        {"b.tf", "import {\n  to = a.c\n  id = \"y\"\n}\nremoved {\n  from = a.d\n}\n"}},
       "cannot import a configuration that holds import or removed blocks (removed block at "
       "a.tf:2, import block at b.tf:1, removed block at b.tf:5): apply them with Terraform and "
       "remove them from the configuration first",
       {{"check.c", "a.tf:1"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    Context ctx;
    auto parsed = parser::NewTFParser({parser::WithBaseDirectory(dir.Path())})->Parse(ctx);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().What();
    // Installed after parsing, so that the records come from the check and not from the parser.
    auto logs = testing::LogCapture::Install();
    const Result<void> checked = CheckBlocksCarriedOver(ctx, **parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().What();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().What(), c.error) << c.name;
    }
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const lib::Record& r : logs->records) {
      // Other log messages are ignored, so the test pins down only this warning, its level and its
      // two attributes.
      if (r.message != "Block not carried over by the import") continue;
      EXPECT_EQ(r.level, lib::Level::kWarn);
      warnings.emplace_back(testing::LogAttr(r, "block_address"), testing::LogAttr(r, "location"));
    }
    // Compares whole lists, so a missing, extra or reordered warning fails, also in the cases that
    // expect an error.
    EXPECT_EQ(warnings, c.warnings) << c.name;
  }
}

// A name written in decomposed Unicode ("e" and a combining accent) is derived in the spelling
// the HCL writer gives a module call's label and source (NFC), and every step uses that one:
// the generated module's name (its directory), the module-call identifier, the depends_on of
// other calls, rewritten references and moved targets. The blocks themselves keep their text.
TEST(DerivedNamesTest, OneSpellingForEveryNameDerivedFromABlock) {
  // Both strings look the same when printed but differ in bytes: the first ends in "e" followed by
  // U+0301, the second in the single character U+00E9. A plain string comparison therefore tells
  // which spelling a step used.
  const std::string cafe_nfd = "cafe\u0301";
  const std::string cafe_nfc = "caf\u00e9";
  TempDir dir;
  // The source uses the decomposed spelling everywhere: in the resource label, a reference, a
  // depends_on entry, the module label and the output. Any composed spelling in the results must
  // come from the transformer.
  dir.Write("main.tf", "resource \"a\" \"" + cafe_nfd + "\" {}\n" +
                           "resource \"a\" \"other\" {\n  x          = a." + cafe_nfd +
                           ".id\n  depends_on = [a." + cafe_nfd + "]\n}\n" + "module \"" +
                           cafe_nfd + "\" {\n  source = \"./lib\"\n}\n" +
                           "output \"o\" {\n  value = a." + cafe_nfd + ".id\n}\n");
  dir.Write("lib/main.tf", "");
  // One set of expectations serves both versions, so the module call has to be at the root in each
  // of them.
  for (const std::string version : {"v3", "v4"}) {
    SCOPED_TRACE(version);
    const Fixture f = Fixture::Load(dir.Path(), version);
    std::set<std::string> names;
    for (const auto& [name, _] : f.LocalModules()) names.insert(name);
    // The module call shows up as its directory, lib, and not as a wrapper named after its
    // address, which confirms that it stayed at the root.
    EXPECT_EQ(names, (std::set<std::string>{"resource.a." + cafe_nfc, "resource.a.other", "lib"}));
    EXPECT_EQ(ModuleFile(f.LocalModules(), "resource.a." + cafe_nfc, "main.tf"),
              "resource \"a\" \"" + cafe_nfd + "\" {}");

    const ModuleCallIndex index = f.Index();
    // The index is keyed by the address as written, so lookups use the decomposed name even though
    // the identifier found there is composed.
    const ModuleCall& cafe = index.at(parser::HCLBlockAddress("resource.a." + cafe_nfd));
    EXPECT_EQ(cafe.Identifier(), "resource_a_" + cafe_nfc);
    EXPECT_EQ(index.at(parser::HCLBlockAddress("module." + cafe_nfd)).Identifier(), cafe_nfc);
    const ModuleCall& other = index.at(parser::HCLBlockAddress("resource.a.other"));
    // Guards the access to the first element below.
    ASSERT_EQ(other.DependsOnRefs().size(), 1u);
    EXPECT_EQ(other.DependsOnRefs()[0].ParentBlockIdentifier, "resource_a_" + cafe_nfc);
    const std::string inputs = base::WriteJson(other.ModuleConfig()).value_or("");
    // The input is a JSON string that holds a template, hence the quotes around ${...}. It must
    // name the module by the same spelling as the call's identifier, or the reference would point
    // at no module.
    EXPECT_NE(inputs.find("\"${module.resource_a_" + cafe_nfc + ".this}\""), std::string::npos)
        << inputs;

    auto outputs = f.transformer->OutputsTransformer()(f.ctx, index);
    ASSERT_TRUE(outputs) << outputs.error().What();
    // The reference is replaced only up to the block, so the trailing .id stays behind .this.
    EXPECT_NE(FileText(*outputs).find("value = module.resource_a_" + cafe_nfc + ".this.id"),
              std::string::npos)
        << FileText(*outputs);
    // The resource moves into its module under its own name; the module call, kept at the root,
    // moves to the label it is written with.
    auto moved = f.transformer->MovedBlockTransformer()(f.ctx, index);
    ASSERT_TRUE(moved) << moved.error().What();
    const std::string moved_text = FileText(*moved);
    // Both spellings occur in one target: the module step uses the composed identifier, while the
    // resource inside keeps the decomposed label because its block text is unchanged.
    EXPECT_NE(moved_text.find("from = a." + cafe_nfd + "\n  to   = module.resource_a_" + cafe_nfc +
                              ".a." + cafe_nfd + "\n"),
              std::string::npos)
        << moved_text;
    // A root call normally needs no move. Here it does, because its label changes spelling and
    // Terraform would otherwise see a different module address.
    EXPECT_NE(moved_text.find("from = module." + cafe_nfd + "\n  to   = module." + cafe_nfc + "\n"),
              std::string::npos)
        << moved_text;
  }

  // Two names that differ only in their spelling name one module: the import refuses them.
  TempDir twice;
  // Two resources that are distinct in the source but whose generated names are equal after
  // normalization.
  twice.Write("main.tf",
              "resource \"a\" \"" + cafe_nfd + "\" {}\nresource \"a\" \"" + cafe_nfc + "\" {}\n");
  // Loading succeeds, since the addresses differ as written. The clash is found only when the
  // local modules index is built.
  const Fixture f = Fixture::Load(twice.Path(), "v4");
  auto modules = f.transformer->LocalModulesIndexProvider()(f.ctx);
  ASSERT_FALSE(modules);
  EXPECT_NE(modules.error().What().find("would get the same generated module name"),
            std::string::npos)
      << modules.error().What();
}

// ---------------------------------------------------------------------------------------------
// The worked example.

constexpr char kExampleMain[] = R"(terraform {
  required_version = ">= 1.5"
  backend "s3" {
    bucket = "state"
  }
}

provider "aws" {
  region = var.region
}

provider "aws" {
  alias  = "west"
  region = "us-west-2"
}

variable "region" {
  default = "us-east-1"
}

locals {
  name = "app-${var.region}"
}

data "aws_ami" "ubuntu" {
  most_recent = true
}

resource "aws_instance" "web" {
  ami       = data.aws_ami.ubuntu.id
  subnet_id = module.network.subnet_id
  tags = {
    Name = local.name # aws_instance.web.id
  }
  depends_on = [module.vpc]
}

module "network" {
  source = "./modules/network"
  size   = 3
  ami    = "${data.aws_ami.ubuntu.id}"
}

module "vpc" {
  source  = "terraform-aws-modules/vpc/aws"
  version = "5.0.0"
  name    = local.name
}

output "instance_id" {
  value = aws_instance.web.id
}

moved {
  from = aws_instance.old
  to   = aws_instance.web
}
)";

// Declares the two inputs that the network call passes. The tests also expect this text back
// unchanged, as a root directory module in v3 and as a nested copy in v4.
constexpr char kNetworkMain[] = "variable \"size\" {}\nvariable \"ami\" {}\n";

// Holds the generated files as text and not as file handles, so the expectations can compare them
// after the steps have finished.
struct ExampleRun {
  LocalModulesIndex local;
  RemoteModulesIndex remote;
  ModuleCallIndex index;
  std::string variables, locals, moved, outputs, providers, terraform;
  parser::TFEnvironments environments;
};

// The module call index is built once and handed to each step that takes one, as an importer does,
// so all the texts refer to the same identifiers.
ExampleRun RunExample(const Fixture& f) {
  ExampleRun run;
  run.local = f.LocalModules();
  run.remote = f.RemoteModules();
  run.index = f.Index();
  // Generic because each step returns its own record type. A failed step is reported and yields a
  // marker, so the remaining steps still run.
  auto text = [](auto result) {
    EXPECT_TRUE(result) << result.error().What();
    return result ? FileText(*result) : std::string("<failed>");
  };
  const Transformer& t = *f.transformer;
  run.variables = text(t.VariablesTransformer()(f.ctx));
  run.locals = text(t.LocalsBlockTransformer()(f.ctx, run.index));
  run.moved = text(t.MovedBlockTransformer()(f.ctx, run.index));
  run.outputs = text(t.OutputsTransformer()(f.ctx, run.index));
  run.providers = text(t.ProviderFileTransformer()(f.ctx, run.index));
  run.terraform = text(t.TerraformBlocksTransformer()(f.ctx));
  auto envs = t.EnvironmentsTransformer()(f.ctx);
  EXPECT_TRUE(envs);
  if (envs) run.environments = *envs;
  return run;
}

// A missing address or bad JSON comes back as a marker, which shows up in the comparison's output
// instead of ending the test with an exception.
std::string Inputs(const ModuleCallIndex& index, const std::string& address) {
  auto it = index.find(parser::HCLBlockAddress(address));
  if (it == index.end()) return "<no module call>";
  return base::WriteJson(it->second.ModuleConfig()).value_or("<bad json>");
}

// Sorted so that the expected lists do not depend on the iteration order of the index.
std::vector<std::string> ModuleNames(const LocalModulesIndex& index) {
  std::vector<std::string> names;
  for (const auto& [name, _] : index) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Both versions share these texts.
constexpr char kDataOutputs[] = "output \"this\" {\n  value = data.aws_ami.ubuntu\n}\n\n";
constexpr char kWebOutputs[] = "output \"this\" {\n  value = aws_instance.web\n}\n\n";
// The order is part of the expectation: local value, module, then data source, although the block
// mentions the data source first. The variables carry no type, so each can take a whole object.
constexpr char kWebVariables[] =
    "variable \"locals_name\" {\n}\n\n"
    "variable \"module_network\" {\n}\n\n"
    "variable \"data_aws_ami_ubuntu\" {\n}\n\n";
// References to other blocks become variables, yet the address inside the trailing comment stays
// as written. The depends_on line is gone, because the ordering moves to the module call and is
// checked there through DependsOnRefs.
constexpr char kWebMain[] = R"(resource "aws_instance" "web" {
  ami       = var.data_aws_ami_ubuntu.id
  subnet_id = var.module_network.subnet_id
  tags = {
    Name = var.locals_name # aws_instance.web.id
  }
})";

// These files do not depend on which module calls stay at the root. The instance is wrapped in
// both versions, so the output is rewritten the same way.
void ExpectSharedRootFiles(const ExampleRun& run) {
  EXPECT_EQ(run.variables, "variable \"region\" {\n  default = \"us-east-1\"\n}\n\n");
  EXPECT_EQ(run.locals, "locals {\n  name = \"app-${var.region}\"\n}\n\n");
  EXPECT_EQ(run.outputs,
            "output \"instance_id\" {\n  value = module.resource_aws_instance_web.this.id\n}\n\n");
  EXPECT_EQ(run.providers,
            "provider \"aws\" {\n  region = var.region\n}\n\n"
            "provider \"aws\" {\n  alias  = \"west\"\n  region = \"us-west-2\"\n}\n\n");
  // The backend is cut out of the terraform block, and the required version stays.
  EXPECT_EQ(run.terraform, "terraform {\n  required_version = \">= 1.5\"\n}\n\n");
}

// Under v3 the local network call stays at the root and the registry call vpc is wrapped, the
// reverse of the V4 test below.
TEST(WorkedExampleTest, V3) {
  TempDir dir;
  dir.Write("main.tf", kExampleMain);
  dir.Write("modules/network/main.tf", kNetworkMain);
  const ExampleRun run = RunExample(Fixture::Load(dir.Path(), "v3"));

  // The name network is the directory module, named by its last path element. The other three are
  // wrappers named by block address.
  EXPECT_EQ(ModuleNames(run.local),
            (std::vector<std::string>{"data.aws_ami.ubuntu", "module.vpc", "network",
                                      "resource.aws_instance.web"}));
  // The registry call lives inside its wrapper, so nothing at the root points at a remote module.
  EXPECT_TRUE(run.remote.empty());
  EXPECT_EQ(ModuleFile(run.local, "network", "main.tf"), kNetworkMain);
  // A directory module kept at the root gets no generated outputs or variables file beside its
  // own.
  EXPECT_EQ(run.local.at("network").RelPathToFiles().size(), 1u);
  EXPECT_EQ(ModuleFile(run.local, "data.aws_ami.ubuntu", "main.tf"),
            "data \"aws_ami\" \"ubuntu\" {\n  most_recent = true\n}");
  EXPECT_EQ(ModuleFile(run.local, "data.aws_ami.ubuntu", "outputs.tf"), kDataOutputs);
  // The data block refers to nothing outside itself, so its wrapper needs no variables.
  EXPECT_EQ(ModuleFile(run.local, "data.aws_ami.ubuntu", "variables.tf"), "");
  EXPECT_EQ(ModuleFile(run.local, "resource.aws_instance.web", "main.tf"), kWebMain);
  EXPECT_EQ(ModuleFile(run.local, "resource.aws_instance.web", "variables.tf"), kWebVariables);
  EXPECT_EQ(ModuleFile(run.local, "resource.aws_instance.web", "outputs.tf"), kWebOutputs);
  EXPECT_EQ(ModuleFile(run.local, "module.vpc", "main.tf"), R"(module "vpc" {
  source  = "terraform-aws-modules/vpc/aws"
  version = "5.0.0"
  name    = var.locals_name
})");
  EXPECT_EQ(ModuleFile(run.local, "module.vpc", "variables.tf"),
            "variable \"locals_name\" {\n}\n\n");

  // One call for each resource, data block and module call of the example: web, ubuntu, network
  // and vpc.
  EXPECT_EQ(run.index.size(), 4u);
  EXPECT_EQ(run.index.at(parser::HCLBlockAddress("module.network")).Identifier(), "network");
  // A root call keeps its own arguments, here size and ami, without source. Only the reference
  // inside ami is rewritten.
  EXPECT_EQ(Inputs(run.index, "module.network"),
            R"({"ami":"${module.data_aws_ami_ubuntu.this.id}","size":3})");
  // The wrapper's inputs match its variables one to one. The network call is at the root, so it is
  // passed as module.network with no .this.
  EXPECT_EQ(
      Inputs(run.index, "resource.aws_instance.web"),
      R"({"data_aws_ami_ubuntu":"${module.data_aws_ami_ubuntu.this}","locals_name":"${local.name}","module_network":"${module.network}"})");
  EXPECT_EQ(Inputs(run.index, "module.vpc"), R"({"locals_name":"${local.name}"})");
  // The dependency names the wrapper module_vpc, since no call named vpc exists at the root in
  // this version.
  EXPECT_EQ(run.index.at(parser::HCLBlockAddress("resource.aws_instance.web")).DependsOnRefs(),
            (std::vector<DependsOnRef>{{"id-module.vpc", "module_vpc"}}));

  ExpectSharedRootFiles(run);
  // The instance and vpc move into their wrappers, while the network call keeps its address and
  // the data source gets no move. The moved block from the source comes last and unchanged, so
  // aws_instance.old reaches its module in two hops by way of aws_instance.web.
  EXPECT_EQ(run.moved,
            "moved {\n  from = aws_instance.web\n  to   = "
            "module.resource_aws_instance_web.aws_instance.web\n}\n\n"
            "moved {\n  from = module.vpc\n  to   = module.module_vpc.module.vpc\n}\n\n"
            "moved {\n  from = aws_instance.old\n  to   = aws_instance.web\n}\n\n");
  EXPECT_TRUE(run.environments.empty()) << "v3 moves the backend nowhere";
}

TEST(WorkedExampleTest, V4) {
  TempDir dir;
  dir.Write("main.tf", kExampleMain);
  dir.Write("modules/network/main.tf", kNetworkMain);
  // Reverses the v3 outcome for both calls and names the environment that should receive the
  // backend.
  const auto s = StrategyWith({{"module.network", false}, {"module.vpc", true}}, "prod");
  const ExampleRun run = RunExample(Fixture::Load(dir.Path(), "v4", s));

  // There is no entry for vpc because it stays at the root with a remote source, and network
  // appears under its block address because it is now wrapped.
  EXPECT_EQ(ModuleNames(run.local),
            (std::vector<std::string>{"data.aws_ami.ubuntu", "module.network",
                                      "resource.aws_instance.web"}));
  ASSERT_EQ(run.remote.size(), 1u);
  // The version argument becomes part of the remote reference, after the @.
  EXPECT_EQ(run.remote.at(parser::HCLBlockAddress("module.vpc")).String(),
            "terraform-aws-modules/vpc/aws@5.0.0");
  // The source changes to ./module because the directory is copied into the wrapper under that
  // name, as the next check shows. The literal size stays in the block, and only the outside
  // reference turns into a variable.
  EXPECT_EQ(ModuleFile(run.local, "module.network", "main.tf"), R"(module "network" {
  source = "./module"
  size   = 3
  ami    = "${var.data_aws_ami_ubuntu.id}"
})");
  EXPECT_EQ(ModuleFile(run.local, "module.network", "module/main.tf"), kNetworkMain);
  EXPECT_EQ(ModuleFile(run.local, "module.network", "variables.tf"),
            "variable \"data_aws_ami_ubuntu\" {\n}\n\n");
  // The wrapped call is exported as a whole, so its subnet_id is still reachable behind .this.
  EXPECT_EQ(ModuleFile(run.local, "module.network", "outputs.tf"),
            "output \"this\" {\n  value = module.network\n}\n\n");
  EXPECT_EQ(ModuleFile(run.local, "resource.aws_instance.web", "main.tf"), kWebMain);
  EXPECT_EQ(ModuleFile(run.local, "resource.aws_instance.web", "variables.tf"), kWebVariables);

  EXPECT_EQ(run.index.at(parser::HCLBlockAddress("module.vpc")).Identifier(), "vpc");
  // Only name is left: source and version describe the module and are not inputs to it.
  EXPECT_EQ(Inputs(run.index, "module.vpc"), R"({"name":"${local.name}"})");
  // In contrast to v3, ami and size are absent here, because they stay inside the wrapper and only
  // the value it lacks is passed in.
  EXPECT_EQ(Inputs(run.index, "module.network"),
            R"({"data_aws_ami_ubuntu":"${module.data_aws_ami_ubuntu.this}"})");
  // Differs from v3 in one entry: network is now wrapped, so it is reached as
  // module.module_network.this.
  EXPECT_EQ(
      Inputs(run.index, "resource.aws_instance.web"),
      R"({"data_aws_ami_ubuntu":"${module.data_aws_ami_ubuntu.this}","locals_name":"${local.name}","module_network":"${module.module_network.this}"})");
  // The same dependency as in v3, with the same id, but the call keeps its label vpc at the root.
  EXPECT_EQ(run.index.at(parser::HCLBlockAddress("resource.aws_instance.web")).DependsOnRefs(),
            (std::vector<DependsOnRef>{{"id-module.vpc", "vpc"}}));

  ExpectSharedRootFiles(run);
  // The moves follow the swapped roles: network goes into its wrapper and vpc, kept under its own
  // name, needs no entry.
  EXPECT_EQ(run.moved,
            "moved {\n  from = aws_instance.web\n  to   = "
            "module.resource_aws_instance_web.aws_instance.web\n}\n\n"
            "moved {\n  from = module.network\n  to   = module.module_network.module.network\n}\n\n"
            "moved {\n  from = aws_instance.old\n  to   = aws_instance.web\n}\n\n");
  // Guards the lookup of prod below, and also shows that no other environment was added.
  ASSERT_EQ(run.environments.size(), 1u);
  const parser::TFEnvironment& prod = run.environments.at("prod");
  EXPECT_EQ(prod.Name, "prod");
  // The backend taken out of the root terraform block arrives in a terraform block of its own,
  // without required_version, so the two texts together lose nothing.
  EXPECT_EQ(prod.TFBackendRawHCL,
            "terraform {\n  backend \"s3\" {\n    bucket = \"state\"\n  }\n}\n");
  EXPECT_TRUE(prod.TFVarsRawHCL.empty());
}

}  // namespace
}  // namespace kelvane::transformer
