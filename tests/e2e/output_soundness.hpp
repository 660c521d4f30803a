/*
 * ReadModule parses the .tf files of one directory into a ModuleFacts, and the checks then compare
 * such facts instead of walking blocks again. CheckModuleTree starts at the output root and
 * follows local module calls, matching each call against the facts of its callee and then the
 * module's own references against its declarations. The recursion shares one findings list and one
 * set of visited directories. CheckImportedOutput runs that walk first, then reads the source root
 * and output root to compare block counts and provider keys. An empty result means that no check
 * found anything.
 */
#pragma once

// Checks that a locally imported configuration still holds together: in every module of the
// output, each var., local. and module.X.Y reference resolves; each module call to a local
// directory passes only declared variables and every required one; the providers map of a call
// names configurations the called module has; and the imported root keeps every block of the
// source (counted by kind). Each finding is one line of text.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hcl/ast.hpp"
#include "hcl/eval.hpp"
#include "hcl/parser.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {

struct ModuleCallFacts {
  // Stays empty when the call has no source or ConstantString yields no value for it;
  // CheckModuleTree then skips the call as not local.
  std::string source;
  std::set<std::string> inputs;
  // A vector rather than a set, so that a repeated key is still there for the duplicate check and
  // a changed order shows in CheckImportedOutput.
  std::vector<std::string> provider_keys;  // as written, in order
};

// What one directory of .tf files declares and reads.
struct ModuleFacts {
  std::set<std::string> variables;
  // The subset of `variables` whose block has no default attribute; `default = null` counts as a
  // default.
  std::set<std::string> required_variables;
  std::set<std::string> locals;
  std::set<std::string> outputs;
  std::set<std::string> configuration_aliases;  // "aws.west"
  std::map<std::string, ModuleCallFacts> calls;
  // A kind that never occurs has no entry. Locals are counted by attribute, so one locals block
  // with three values adds 3.
  std::map<std::string, int> counts;       // "resource", "data", "module", "output", "variable",
                                           // "local", "provider"
  std::vector<hcl::Traversal> references;  // their names are views into `files`
  // Must live as long as `references` is used. Copies of the facts share the parsed files, so the
  // views stay valid in them too.
  std::vector<std::shared_ptr<const hcl::File>> files;
  std::vector<std::string> parse_errors;
};

// Appends to `out` without clearing it, so ReadModule can gather the references of all files in
// one vector. Nested blocks are followed to any depth.
inline void CollectReferences(const hcl::Body& body, std::vector<hcl::Traversal>& out) {
  for (const hcl::Attribute& attribute : body.attributes()) {
    if (!attribute.expr) continue;
    for (hcl::Traversal& t : hcl::Variables(*attribute.expr)) out.push_back(std::move(t));
  }
  for (const hcl::Block& block : body.blocks()) {
    // A moved block names addresses, not values.
    if (block.body && block.type() != "moved") CollectReferences(*block.body, out);
  }
}

// The text of an expression that is a plain reference ("aws.west"), or "".
inline std::string TraversalText(const hcl::Expr* expr) {
  // A null expression is accepted and gives "", which lets callers pass a missing map key straight
  // through.
  const auto* traversal = expr ? expr->As<hcl::ScopeTraversalExpr>() : nullptr;
  return traversal ? hcl::TraversalString(traversal->traversal()) : std::string();
}

// Reads only the files directly in `dir`; subdirectories count as modules of their own and are
// read when a call leads to them. The directory must exist, because directory_iterator throws
// otherwise.
inline ModuleFacts ReadModule(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  ModuleFacts facts;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".tf") files.push_back(entry);
  }
  // Directory iteration has no specified order; sorting keeps the order of findings the same from
  // run to run.
  std::sort(files.begin(), files.end());
  // Arguments that Terraform itself interprets in a module call. Left among the inputs, they would
  // be reported as undeclared variables of the callee.
  static const std::set<std::string> kMetaArguments = {"source",   "version",   "count",
                                                       "for_each", "providers", "depends_on"};
  for (const fs::path& file : files) {
    hcl::ParseResult parsed = hcl::ParseConfig(ReadFileBytes(file), file.string());
    if (parsed.diagnostics.HasErrors()) {
      // A file with errors contributes only this message. Its declarations are missing from the
      // facts, so references to them from other files are reported as well.
      facts.parse_errors.push_back(file.string() + ": " + parsed.diagnostics.String());
      continue;
    }
    facts.files.push_back(parsed.file);
    const hcl::Body& body = *parsed.file->body;
    CollectReferences(body, facts.references);
    for (const hcl::Block& block : body.blocks()) {
      // Blocks without labels, such as locals and terraform, get an empty label here instead of an
      // access past the end.
      const std::string label(block.labels().empty() ? std::string_view() : block.labels()[0]);
      if (block.type() == "variable") {
        facts.variables.insert(label);
        if (block.body && block.body->FindAttribute("default") == nullptr) {
          facts.required_variables.insert(label);
        }
        ++facts.counts["variable"];
      } else if (block.type() == "locals" && block.body) {
        for (const auto& attribute : block.body->attributes()) {
          facts.locals.insert(std::string(attribute.name()));
          ++facts.counts["local"];
        }
      } else if (block.type() == "output") {
        facts.outputs.insert(label);
        ++facts.counts["output"];
      } else if (block.type() == "resource" || block.type() == "data" ||
                 block.type() == "provider") {
        ++facts.counts[std::string(block.type())];
      } else if (block.type() == "module" && block.body) {
        ++facts.counts["module"];
        // The entry is created even for a call with no arguments, so a reference to module.X still
        // finds the call.
        ModuleCallFacts& call = facts.calls[label];
        for (const auto& attribute : block.body->attributes()) {
          if (attribute.name() == "source") {
            call.source = hcl::ConstantString(*attribute.expr).value_or("");
          } else if (attribute.name() == "providers") {
            if (const auto* map = attribute.expr->As<hcl::ObjectConsExpr>()) {
              for (const auto& item : map->items()) {
                call.provider_keys.push_back(TraversalText(item.key ? item.key->wrapped : nullptr));
              }
            }
          } else if (!kMetaArguments.contains(std::string(attribute.name()))) {
            call.inputs.insert(std::string(attribute.name()));
          }
        }
      } else if (block.type() == "terraform" && block.body) {
        // With `aws = { configuration_aliases = [aws.west] }` inside required_providers, the loops
        // below add "aws.west". Entries that are not objects are passed over.
        for (const hcl::Block& nested : block.body->blocks()) {
          if (nested.type() != "required_providers" || !nested.body) continue;
          for (const auto& entry : nested.body->attributes()) {
            const auto* object = entry.expr->As<hcl::ObjectConsExpr>();
            if (object == nullptr) continue;
            for (const auto& item : object->items()) {
              if (!item.key || item.key->LiteralName() != "configuration_aliases") continue;
              if (const auto* list = item.value->As<hcl::TupleConsExpr>()) {
                for (const auto& alias : list->exprs()) {
                  facts.configuration_aliases.insert(TraversalText(alias));
                }
              }
            }
          }
        }
      }
    }
  }
  return facts;
}

// Every finding in the module at `dir` and in the local modules it calls, recursively; every
// local call must stay inside the output at `out`.
inline void CheckModuleTree(const std::filesystem::path& out, const std::filesystem::path& dir,
                            std::vector<std::string>& findings, std::set<std::string>& seen) {
  namespace fs = std::filesystem;
  // Different spellings of one directory, such as "modules/a" and "modules/b/../a", must give the
  // same key, or a module would be reported twice and a cycle of calls would never end.
  const std::string key = fs::weakly_canonical(dir).string();
  if (!seen.insert(key).second) return;
  const ModuleFacts facts = ReadModule(dir);
  for (const auto& error : facts.parse_errors) findings.push_back(error);
  const std::string where = dir.string() + ": ";
  // Holds only the local calls whose directory was read. The output check further down leaves out
  // calls missing here, since their outputs are unknown.
  std::map<std::string, ModuleFacts> callees;
  for (const auto& [name, call] : facts.calls) {
    if (!call.source.starts_with("./") && !call.source.starts_with("../") &&
        !call.source.starts_with("/")) {
      continue;
    }
    // An absolute source replaces `dir` in this join, so it is judged by its own location in the
    // containment test.
    const fs::path callee_dir = fs::weakly_canonical(dir / call.source);
    // The trailing slash on both sides makes the prefix match whole path components: for the
    // output "/t/out", the callee "/t/out-v3/" does not start with "/t/out/", while
    // "/t/out/modules/a/" does.
    const std::string root = fs::weakly_canonical(out).string() + "/";
    if ((callee_dir.string() + "/").rfind(root, 0) != 0) {
      findings.push_back(where + "module " + name + " calls " + call.source +
                         " outside the output");
      continue;
    }
    // Has to come before ReadModule, which would throw on a missing directory and lose the
    // findings gathered so far.
    if (!fs::is_directory(callee_dir)) {
      findings.push_back(where + "module " + name + " calls a missing directory " + call.source);
      continue;
    }
    const ModuleFacts callee = ReadModule(callee_dir);
    for (const auto& input : call.inputs) {
      if (!callee.variables.contains(input)) {
        findings.push_back(where + "module " + name + " passes undeclared input " + input);
      }
    }
    for (const auto& required : callee.required_variables) {
      if (!call.inputs.contains(required)) {
        findings.push_back(where + "module " + name + " does not pass required " + required);
      }
    }
    std::set<std::string> keys;
    for (const auto& provider_key : call.provider_keys) {
      if (!keys.insert(provider_key).second) {
        findings.push_back(where + "module " + name + " passes provider " + provider_key +
                           " twice");
      }
      // Only a key with a dot needs a declared alias: "aws.west" is looked up in
      // configuration_aliases, while plain "aws" names the default configuration and passes.
      if (provider_key.find('.') != std::string::npos &&
          !callee.configuration_aliases.contains(provider_key)) {
        findings.push_back(where + "module " + name + " passes provider " + provider_key +
                           " that the module does not declare");
      }
    }
    callees.emplace(name, callee);
    // The call itself was checked above, so a module called twice has both calls compared,
    // although its own contents are examined once.
    CheckModuleTree(out, callee_dir, findings, seen);
  }
  for (const hcl::Traversal& t : facts.references) {
    const std::string_view root = hcl::TraversalRootName(t);
    // A bare root or an index step such as var["x"] carries no attribute name to look up.
    if (t.size() < 2 || !t[1].IsAttr()) continue;
    const std::string name(t[1].name());
    if (root == "var" && !facts.variables.contains(name)) {
      findings.push_back(where + "undeclared variable var." + name);
    } else if (root == "local" && !facts.locals.contains(name)) {
      findings.push_back(where + "undeclared local value local." + name);
    } else if (root == "module") {
      if (!facts.calls.contains(name)) {
        findings.push_back(where + "undeclared module call module." + name);
      } else if (t.size() >= 3 && t[2].IsAttr() && callees.contains(name) &&
                 !callees.at(name).outputs.contains(std::string(t[2].name()))) {
        findings.push_back(where + "module." + name + "." + std::string(t[2].name()) +
                           " is not an output");
      }
    }
  }
}

// The findings of the output at `out` imported from `source`: the module tree, the block counts
// of the root and the keys of the providers maps of module calls kept at the root.
inline std::vector<std::string> CheckImportedOutput(const std::filesystem::path& source,
                                                    const std::filesystem::path& out) {
  namespace fs = std::filesystem;
  std::vector<std::string> findings;
  std::set<std::string> seen;
  CheckModuleTree(out, out, findings, seen);

  const ModuleFacts in = ReadModule(source);
  const ModuleFacts root = ReadModule(out);
  std::map<std::string, int> generated;  // wrapped blocks by kind: modules/<kind>.<...>
  if (fs::is_directory(out / "modules")) {
    for (const auto& entry : fs::directory_iterator(out / "modules")) {
      const std::string name = entry.path().filename().string();
      // The dot is part of the prefix: "resource.aws_s3_bucket.other" counts as a resource, while
      // a directory named "resources" counts as nothing.
      for (const std::string kind : {"resource", "data", "module"}) {
        if (name.starts_with(kind + ".")) ++generated[kind];
      }
    }
  }
  auto count = [](const ModuleFacts& facts, const std::string& kind) {
    auto it = facts.counts.find(kind);
    return it == facts.counts.end() ? 0 : it->second;
  };
  auto expect = [&](const std::string& what, int want, int got) {
    if (want != got) {
      findings.push_back(out.string() + ": " + what + ": source has " + std::to_string(want) +
                         ", output has " + std::to_string(got));
    }
  };
  for (const std::string kind : {"variable", "local", "output", "provider"}) {
    expect(kind + " blocks", count(in, kind), count(root, kind));
  }
  // Resources and data sources are compared with the number of directories generated for them, not
  // with blocks in the output root.
  expect("resources", count(in, "resource"), generated["resource"]);
  expect("data sources", count(in, "data"), generated["data"]);
  // Wrappers are themselves module calls in the root. For a source with 2 resources and 1 kept
  // module, the root has 3 calls, 3 - 2 - 0 - 0 leaves 1 kept call, and 0 + 1 matches the source.
  const int kept_calls =
      count(root, "module") - generated["resource"] - generated["data"] - generated["module"];
  expect("module calls", count(in, "module"), generated["module"] + kept_calls);
  for (const auto& [name, call] : in.calls) {
    auto kept = root.calls.find(name);
    // A call not found under its own label is left to the count comparison above.
    if (kept == root.calls.end()) continue;
    if (kept->second.provider_keys != call.provider_keys) {
      findings.push_back(out.string() + ": module " + name + " changed the keys of its providers");
    }
  }
  return findings;
}

}  // namespace kelvane::testing
