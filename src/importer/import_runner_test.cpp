/*
 * Runs ImportRunner against a fake importer and a fake transformer and compares the exact order of
 * operations and log lines. The fake importer calls the step function it receives, then records
 * the operation's name and fails if that name is the chosen one. Log records are flattened to text
 * by a handler that the fixture installs before each test. Since the importer's operation names
 * equal the step names the runner uses, the recorded calls also tell which completed steps a
 * failure line must list.
 */
#include "importer/import_runner.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "lib/logger.hpp"

namespace kelvane::importer {
namespace {

using transformer::ModuleCallIndex;

// Collects "LEVEL message" lines (and the error attribute) of every record.
class RecordingHandler : public lib::Handler {
 public:
  // Accepts every level, so an unexpected record of any level also shows up in the line
  // comparisons.
  bool Enabled(lib::Level) const override { return true; }
  void Handle(const lib::Record& r) override {
    // A failure in the second step gives "ERROR Failed to initialize IaC error=InitializeIaC broke
    // completed_steps=[ResolveRemoteModuleRefs]". Only the record's own attributes are appended,
    // in their order, so reordering them in the runner changes the expected text.
    std::string line = lib::LevelName(r.level) + " " + r.message;
    for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value.Text();
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// An importer that calls each step function and records the operations, failing the one named.
class FakeImporter : public Importer {
 public:
  std::vector<std::string> calls;
  // Compared with the whole operation name; a name that matches no operation lets the run succeed.
  std::string fail_at;
  std::optional<ImporMetadata> metadata;
  // The options of the latest InitializeIaC call, kept so that tests can check what the runner
  // asked for.
  InitIaCOpts init_opts;

  // The name is stored before the failure check, so a failing operation is always the last entry
  // in calls. With fail_at set to "ConfigureOutputs", a full import leaves 8 entries and the error
  // "ConfigureOutputs broke".
  Result<void> Record(const std::string& op) {
    calls.push_back(op);
    if (op == fail_at) return Fail("{} broke", op);
    return {};
  }

  Result<void> ConfigureEnvironments(const Context& ctx,
                                     const transformer::EnvironmentsProvider& s) override {
    // The step function runs before the operation is recorded, here and in the other overrides
    // that take one. If it failed, its error would be returned and calls would not contain the
    // operation.
    KELVANE_CHECK(s(ctx));
    return Record("ConfigureEnvironments");
  }
  Result<void> ConfigureLocals(const Context& ctx,
                               const transformer::LocalsBlockTransformer& s) override {
    KELVANE_CHECK(s(ctx, index_));
    return Record("ConfigureLocals");
  }
  Result<void> ConfigureModuleCalls(const Context& ctx,
                                    const transformer::RootModuleCallsTransformer& s) override {
    // Stores the index that the later locals, moved blocks, outputs and providers operations pass
    // to their step functions. The block metadata argument is empty because these fakes configure
    // no real blocks.
    KELVANE_TRY(index_, s(ctx, {}));
    return Record("ConfigureModuleCalls");
  }
  Result<void> ConfigureMovedBlocks(const Context& ctx,
                                    const transformer::MovedBlockTransformer& s) override {
    KELVANE_CHECK(s(ctx, index_));
    return Record("ConfigureMovedBlocks");
  }
  Result<void> ConfigureOutputs(const Context& ctx,
                                const transformer::OutputsTransformer& s) override {
    KELVANE_CHECK(s(ctx, index_));
    return Record("ConfigureOutputs");
  }
  Result<void> ConfigureProviders(const Context& ctx,
                                  const transformer::ProviderFileTransformer& s) override {
    KELVANE_CHECK(s(ctx, index_));
    return Record("ConfigureProviders");
  }
  Result<void> ConfigureTerraformBlocks(const Context& ctx,
                                        const transformer::TerraformBlocksTransformer& s) override {
    KELVANE_CHECK(s(ctx));
    return Record("ConfigureTerraformBlocks");
  }
  Result<void> ConfigureVariables(const Context& ctx,
                                  const transformer::VariablesTransformer& s) override {
    KELVANE_CHECK(s(ctx));
    return Record("ConfigureVariables");
  }
  Result<std::optional<ImporMetadata>> FetchRelevantMetadata(const Context&) override {
    // A chosen failure returns here, before the metadata is handed out.
    KELVANE_CHECK(Record("FetchRelevantMetadata"));
    return metadata;
  }
  Result<void> IncludeFiles(const Context& ctx, const transformer::ExtraFileProvider& s) override {
    KELVANE_CHECK(s(ctx));
    return Record("IncludeFiles");
  }
  Result<void> InitializeIaC(const Context&, InitIaCOpts opts) override {
    // Saved before Record, so the options can be inspected even when this operation is made to
    // fail.
    init_opts = opts;
    return Record("InitializeIaC");
  }
  Result<void> PublishLocalModules(const Context& ctx,
                                   const transformer::LocalModulesIndexProvider& s) override {
    KELVANE_CHECK(s(ctx));
    return Record("PublishLocalModules");
  }
  Result<void> ResolveRemoteModuleRefs(const Context& ctx,
                                       const transformer::RemoteModulesIndexProvider& s) override {
    KELVANE_CHECK(s(ctx));
    return Record("ResolveRemoteModuleRefs");
  }
  // Takes no step function, so recording is all there is to do. It can be made to fail by name
  // like the others.
  Result<void> Finalize(const Context&) override { return Record("Finalize"); }

 private:
  // Default-constructed until ConfigureModuleCalls replaces it.
  ModuleCallIndex index_;
};

// Step functions that succeed with empty results.
class FakeTransformer : public transformer::Transformer {
 public:
  transformer::EnvironmentsProvider EnvironmentsTransformer() const override {
    return
        [](const Context&) -> Result<parser::TFEnvironments> { return parser::TFEnvironments{}; };
  }
  transformer::ExtraFileProvider ExtraFiles() const override {
    return
        [](const Context&) -> Result<transformer::ExtraFiles> { return transformer::ExtraFiles{}; };
  }
  transformer::LocalModulesIndexProvider LocalModulesIndexProvider() const override {
    return [](const Context&) -> Result<transformer::LocalModulesIndex> { return {}; };
  }
  transformer::LocalsBlockTransformer LocalsBlockTransformer() const override {
    return [](const Context&, const ModuleCallIndex&) -> Result<transformer::LocalsBlock> {
      return transformer::LocalsBlock{};
    };
  }
  transformer::MovedBlockTransformer MovedBlockTransformer() const override {
    return [](const Context&, const ModuleCallIndex&) -> Result<transformer::MovedBlock> {
      return transformer::MovedBlock{};
    };
  }
  transformer::OutputsTransformer OutputsTransformer() const override {
    return [](const Context&, const ModuleCallIndex&) -> Result<transformer::Outputs> {
      return transformer::Outputs{};
    };
  }
  transformer::ProviderFileTransformer ProviderFileTransformer() const override {
    return [](const Context&, const ModuleCallIndex&) -> Result<transformer::ProviderFile> {
      return transformer::ProviderFile{};
    };
  }
  transformer::RemoteModulesIndexProvider RemoteModulesIndexProvider() const override {
    return [](const Context&) -> Result<transformer::RemoteModulesIndex> { return {}; };
  }
  transformer::RootModuleCallsTransformer RootModuleCallsTransformer() const override {
    return [](const Context&,
              const transformer::BlockToModuleCallMetadata&) -> Result<ModuleCallIndex> {
      return ModuleCallIndex{};
    };
  }
  // ImportRunner calls neither this nor Version, so their results have no influence on these
  // tests.
  Result<void> Supported() const override { return {}; }
  transformer::TerraformBlocksTransformer TerraformBlocksTransformer() const override {
    return [](const Context&) -> Result<transformer::TerraformBlocksFile> {
      return transformer::TerraformBlocksFile{};
    };
  }
  transformer::VariablesTransformer VariablesTransformer() const override {
    return
        [](const Context&) -> Result<transformer::Variables> { return transformer::Variables{}; };
  }
  transformer::TransformerVersion Version() const override { return "v4"; }
};

// GoogleTest builds a new fixture object for each test, so recorded calls, options and a cancelled
// context do not carry over from one test to the next.
class ImportRunnerTest : public ::testing::Test {
 protected:
  // The handler must be in place before the runner asks for its logger. A new one per test starts
  // with no lines, and the shared pointer kept here lets the test read what was logged.
  void SetUp() override {
    handler_ = std::make_shared<RecordingHandler>();
    lib::SetLogHandler(handler_);
  }
  std::shared_ptr<RecordingHandler> handler_;
  FakeImporter importer_;
  FakeTransformer transformer_;
  Context ctx_;
};

// Thirteen steps give fourteen importer calls, because Finalize follows them without being a step
// of the sequence.
TEST_F(ImportRunnerTest, FullImportRunsThirteenStepsInOrderWithTheirLines) {
  // Two entries, so both the returned size and the number_of_metadata_entries attribute have to be
  // 2.
  importer_.metadata = ImporMetadata{{"tessaryId", "t1"}, {"topologyId", "p1"}};
  auto result = ImportRunner(importer_).ImportTFCode(ctx_, transformer_, "shop");
  ASSERT_TRUE(result.has_value()) << result.error().What();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->size(), 2u);

  const std::vector<std::string> want_calls = {
      "ResolveRemoteModuleRefs", "InitializeIaC",
      "PublishLocalModules",     "ConfigureModuleCalls",
      "ConfigureVariables",      "ConfigureLocals",
      "ConfigureMovedBlocks",    "ConfigureOutputs",
      "ConfigureProviders",      "ConfigureTerraformBlocks",
      "ConfigureEnvironments",   "IncludeFiles",
      "FetchRelevantMetadata",   "Finalize"};
  EXPECT_EQ(importer_.calls, want_calls);
  // The full import wipes the destination and does not insist that it exists; ImportEnvironments
  // asks for the reverse.
  EXPECT_EQ(importer_.init_opts.GetIacName(), "shop");
  EXPECT_TRUE(importer_.init_opts.GetWipeExistingIaC());
  EXPECT_FALSE(importer_.init_opts.GetFailIfIaCNotFound());

  // The steps from locals to environments have a progress line only. The metadata success line
  // comes from the runner itself with the count attached, and a successful Finalize logs nothing,
  // so the count line is the last.
  const std::vector<std::string> want_lines = {
      "INFO Resolving remote module refs",
      "INFO Successfully resolved remote module refs",
      "INFO Initializing IaC",
      "INFO Successfully initialized IaC",
      "INFO Publishing local modules",
      "INFO Successfully published local modules",
      "INFO Configuring module calls",
      "INFO Successfully configured module calls",
      "INFO Configuring variables",
      "INFO Successfully configured variables",
      "INFO Configuring locals",
      "INFO Configuring moved blocks",
      "INFO Configuring outputs",
      "INFO Configuring providers",
      "INFO Configuring terraform blocks",
      "INFO Configuring environments",
      "INFO Including extra files",
      "INFO Successfully included extra files",
      "INFO Fetching relevant metadata",
      "INFO Successfully fetched relevant metadata number_of_metadata_entries=2",
  };
  EXPECT_EQ(handler_->lines, want_lines);
}

TEST_F(ImportRunnerTest, FailingStepStopsTheRunWithItsErrorUnchanged) {
  // The number of calls includes the failing one, so it equals the operation's position in the
  // full import: ConfigureOutputs is eighth, and Finalize, after the thirteen steps, is
  // fourteenth.
  struct Case {
    std::string fail_at;
    std::string failure_line;
    size_t calls;
  };
  const Case cases[] = {
      {"ResolveRemoteModuleRefs", "ERROR Failed to resolve remote module refs", 1},
      {"InitializeIaC", "ERROR Failed to initialize IaC", 2},
      {"ConfigureModuleCalls", "ERROR Failed to configure resources", 4},
      {"ConfigureOutputs", "ERROR Failed to configure outputs", 8},
      {"IncludeFiles", "ERROR Failed to include extra files", 12},
      {"FetchRelevantMetadata", "ERROR Failed to fetch relevant metadata", 13},
      {"Finalize", "ERROR Failed to finalize import", 14},
  };
  for (const auto& c : cases) {
    // Clears the calls and the previous fail_at. The handler stays installed between cases, so
    // only its lines are emptied.
    importer_ = FakeImporter{};
    importer_.fail_at = c.fail_at;
    handler_->lines.clear();
    auto result = ImportRunner(importer_).ImportTFCode(ctx_, transformer_, "shop");
    ASSERT_FALSE(result.has_value()) << c.fail_at;
    // An exact match, so any prefix or wrapping added by the runner would fail here.
    EXPECT_EQ(result.error().What(), c.fail_at + " broke");
    EXPECT_EQ(importer_.calls.size(), c.calls) << c.fail_at;
    // Nothing may be called after the failure, neither a later step nor Finalize.
    EXPECT_EQ(importer_.calls.back(), c.fail_at);
    // The failure line says which steps had completed: what they wrote stays.
    std::vector<std::string> completed(importer_.calls.begin(), importer_.calls.end() - 1);
    // All calls but the last are the completed steps. When ResolveRemoteModuleRefs fails the list
    // is empty and the line ends in "completed_steps=[]"; when Finalize fails it holds all
    // thirteen names.
    EXPECT_EQ(handler_->lines.back(), c.failure_line + " error=" + c.fail_at +
                                          " broke completed_steps=[" +
                                          base::JoinStrings(completed, " ") + "]");
  }
}

// An interrupted run stops at the next step, before calling the importer again, and never
// finalizes.
TEST_F(ImportRunnerTest, CancelledRunStopsBeforeTheNextStep) {
  // Cancels the context from inside the second operation, after the base class has recorded it and
  // produced its result. InitializeIaC therefore still counts as completed, and the interruption
  // is first noticed when the next step is about to run.
  struct CancellingImporter : FakeImporter {
    const Context* ctx = nullptr;
    Result<void> InitializeIaC(const Context& c, InitIaCOpts opts) override {
      auto result = FakeImporter::InitializeIaC(c, opts);
      ctx->Cancel();
      return result;
    }
  } importer;
  // Must be set before the run, because InitializeIaC dereferences the pointer. It names the same
  // context that the runner checks between steps.
  importer.ctx = &ctx_;
  auto result = ImportRunner(importer).ImportTFCode(ctx_, transformer_, "shop");
  ASSERT_FALSE(result.has_value());
  // The interruption comes back as the context's own error, not as one made by the importer.
  EXPECT_TRUE(result.error().Is(base::CanceledError()));
  // PublishLocalModules is missing although its progress line has been logged: the context is
  // checked between that line and the step.
  EXPECT_EQ(importer.calls, (std::vector<std::string>{"ResolveRemoteModuleRefs", "InitializeIaC"}));
  // The interruption is reported with the failure line of the step that was about to start, and
  // the list names the two steps that finished before it.
  EXPECT_EQ(handler_->lines.back(),
            "ERROR Failed to publish local modules error=context canceled "
            "completed_steps=[ResolveRemoteModuleRefs InitializeIaC]");
}

// The fixture's importer has no metadata set, so the fetch step succeeds with nullopt. The caller
// gets that nullopt back, while the log reports it as 0 entries.
TEST_F(ImportRunnerTest, NoMetadataGivesZeroEntries) {
  auto result = ImportRunner(importer_).ImportTFCode(ctx_, transformer_, "shop");
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(handler_->lines.back(),
            "INFO Successfully fetched relevant metadata number_of_metadata_entries=0");
}

// The short import also ends with Finalize, but with only two steps before it.
TEST_F(ImportRunnerTest, EnvironmentsInitialiseWithoutWipingThenConfigure) {
  ASSERT_TRUE(ImportRunner(importer_).ImportEnvironments(ctx_, transformer_, "shop").has_value());
  EXPECT_EQ(importer_.calls,
            (std::vector<std::string>{"InitializeIaC", "ConfigureEnvironments", "Finalize"}));
  EXPECT_EQ(importer_.init_opts.GetIacName(), "shop");
  EXPECT_FALSE(importer_.init_opts.GetWipeExistingIaC());
  EXPECT_TRUE(importer_.init_opts.GetFailIfIaCNotFound());
  // The environments step has no success line and a successful Finalize is silent, so three lines
  // are the whole log.
  EXPECT_EQ(handler_->lines,
            (std::vector<std::string>{"INFO Initializing IaC", "INFO Successfully initialized IaC",
                                      "INFO Configuring environments"}));

  // A fresh importer drops the calls of the successful run, so the final check sees the failing
  // run alone.
  importer_ = FakeImporter{};
  importer_.fail_at = "InitializeIaC";
  auto failed = ImportRunner(importer_).ImportEnvironments(ctx_, transformer_, "shop");
  ASSERT_FALSE(failed.has_value());
  // When the destination cannot be initialised, the environments are not configured and Finalize
  // is not reached.
  EXPECT_EQ(importer_.calls, std::vector<std::string>{"InitializeIaC"});
}

}  // namespace
}  // namespace kelvane::importer
