#pragma once

// Test helpers of the transformer: a source directory on disk, a parsed and analysed
// configuration with its transformer, and the import steps run the way an importer runs them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/analyzer.hpp"
#include "analyzer/testing_util.hpp"
#include "base/read_file.hpp"
#include "base/testing_util.hpp"
#include "lib/logger.hpp"
#include "parser/parser.hpp"
#include "strategy/import_strategy.hpp"
#include "transformer/module_tree.hpp"
#include "transformer/transformer.hpp"

namespace kelvane::transformer::testing {

using base::testing::ReadPath;
using base::testing::TempDir;

// The text of a generated file record ("" without a file).
template <typename Record>
std::string FileText(const Record& record) {
  return record.GetFile() ? ReadPath(record.GetFile()->Path()) : "";
}

// Log capture (shared with the analyzer's tests) and look-ups into what it kept.
using analyzer::testing::LogCapture;

inline const lib::Record* FindLog(const LogCapture& logs, std::string_view message) {
  for (const lib::Record& r : logs.records) {
    if (r.message == message) return &r;
  }
  return nullptr;
}

inline std::string LogAttr(const lib::Record& record, std::string_view key) {
  for (const lib::Attr& a : record.attrs) {
    if (a.key == key) return a.value.Text();
  }
  return "<none>";
}

// A source directory parsed, analysed and handed to a transformer.
struct Fixture {
  std::shared_ptr<parser::TFConfiguration> config;
  std::shared_ptr<const analyzer::TFHCLGraph> graph;
  std::unique_ptr<Transformer> transformer;
  Context ctx;

  // Parses `dir` (with the given include files and sub-directories) under `version`; the
  // strategy defaults to the generated default strategy for v4.
  static Fixture Load(const std::string& dir, std::string_view version = kTransformerV4,
                      std::optional<strategy::ImportStrategy> strategy = std::nullopt,
                      std::vector<std::string> include_files = {},
                      std::vector<std::string> include_dirs = {}) {
    Fixture f;
    auto parser = parser::NewTFParser({parser::WithBaseDirectory(dir),
                                       parser::WithIncludeFiles(std::move(include_files)),
                                       parser::WithIncludeSubDirs(std::move(include_dirs))});
    auto config = parser->Parse(f.ctx);
    if (!config) {
      ADD_FAILURE() << "parse failed: " << config.error().What();
      return f;
    }
    f.config = *config;
    auto graph = analyzer::Analyzer().AnalyzeHCLBlocks(f.ctx, *f.config);
    if (!graph) {
      ADD_FAILURE() << "analysis failed: " << graph.error().What();
      return f;
    }
    f.graph = std::make_shared<const analyzer::TFHCLGraph>(std::move(*graph));
    if (!strategy) {
      strategy = strategy::NewLocalModulesAtRootRemoteModulesNestedStrategy(f.ctx, *f.config);
    }
    auto t = NewTransformer(f.ctx, f.config, f.graph, &*strategy, version);
    if (!t) {
      ADD_FAILURE() << "transformer failed: " << t.error().What();
      return f;
    }
    f.transformer = std::move(*t);
    return f;
  }

  LocalModulesIndex LocalModules() const {
    auto index = transformer->LocalModulesIndexProvider()(ctx);
    EXPECT_TRUE(index) << index.error().What();
    return index ? std::move(*index) : LocalModulesIndex{};
  }
  RemoteModulesIndex RemoteModules() const {
    auto index = transformer->RemoteModulesIndexProvider()(ctx);
    EXPECT_TRUE(index) << index.error().What();
    return index ? std::move(*index) : RemoteModulesIndex{};
  }
  // One id per block that gets a module call, as an importer would give them: "id-<address>".
  BlockToModuleCallMetadata Metadata() const {
    BlockToModuleCallMetadata metadata;
    for (const auto& [_, ref] : LocalModules()) {
      for (const auto& address : ref.BlockAddresses()) {
        metadata.emplace(address, ModuleCallMetadata("id-" + address.String()));
      }
    }
    for (const auto& [address, _] : RemoteModules()) {
      metadata.emplace(address, ModuleCallMetadata("id-" + address.String()));
    }
    return metadata;
  }
  ModuleCallIndex Index() const {
    auto index = transformer->RootModuleCallsTransformer()(ctx, Metadata());
    EXPECT_TRUE(index) << index.error().What();
    return index ? std::move(*index) : ModuleCallIndex{};
  }
};

// The text of every file of a module by relative path, a copied file read from its source.
inline std::map<std::string, std::string> FileTexts(
    const std::map<std::string, base::FileContent>& files) {
  std::map<std::string, std::string> texts;
  for (const auto& [path, content] : files) {
    if (!content.IsCopy()) {
      texts.emplace(path, std::string(content.Bytes()));
      continue;
    }
    auto text = base::ReadRegularFile(content.Source());
    texts.emplace(path, text ? *text : "<unreadable " + std::string(content.Source()) + ">");
  }
  return texts;
}

inline std::map<std::string, std::string> FileTexts(
    const std::map<std::string, ModuleFile>& files) {
  std::map<std::string, base::FileContent> contents;
  for (const auto& [path, file] : files) contents.emplace(path, file.Content());
  return FileTexts(contents);
}

// The text of a module file ("" when the module or the file is missing).
inline std::string ModuleFile(const LocalModulesIndex& index, const std::string& module,
                              const std::string& file) {
  auto it = index.find(module);
  if (it == index.end()) return "<no module " + module + ">";
  auto files = FileTexts(it->second.RelPathToFiles());
  auto f = files.find(file);
  return f == files.end() ? "" : f->second;
}

}  // namespace kelvane::transformer::testing
