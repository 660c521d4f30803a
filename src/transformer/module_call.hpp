#pragma once

// The module calls of the restructured configuration.
//
// After an importer has created one module call at its destination for every published block,
// it hands the transformer a BlockToModuleCallMetadata (block address -> the destination's id
// of that module call). The module-calls step answers with the ModuleCallIndex: for each of
// those blocks the ModuleCall that the root of the imported configuration holds.

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser/address.hpp"

namespace kelvane::transformer {

// The identifier that the destination gave a module call.
class ModuleCallMetadata {
 public:
  ModuleCallMetadata() = default;
  explicit ModuleCallMetadata(std::string id) : id_(std::move(id)) {}
  const std::string& Id() const { return id_; }

 private:
  std::string id_;
};

// Filled by the importer; its keys decide which blocks get a module call.
using BlockToModuleCallMetadata = std::unordered_map<parser::HCLBlockAddress, ModuleCallMetadata>;

// A module call this one depends on.
struct DependsOnRef {
  std::string ParentBlockID;          // the destination's id of that module call
  std::string ParentBlockIdentifier;  // its name in the imported configuration

  friend bool operator==(const DependsOnRef&, const DependsOnRef&) = default;
};

// A provider handed to a module call, as written in the reference ("aws" / "aws.west"), and
// the provider configuration of the called module that receives it.
struct ProviderRef {
  ProviderRef() = default;
  ProviderRef(std::string name, std::string alias, std::string key = {})
      : Name(std::move(name)), Alias(std::move(alias)), Key(std::move(key)) {}

  std::string Name;
  std::string Alias;  // empty without an alias
  // The called module's configuration as written in the providers map ("aws", "aws.alt");
  // empty when it is the reference text itself (a generated module names its configurations
  // after the references of its block).
  std::string Key;

  // "aws" or "aws.west".
  std::string Reference() const { return Alias.empty() ? Name : Name + "." + Alias; }
  // The key of the providers map: Key, or the reference text.
  std::string ConfigurationName() const { return Key.empty() ? Reference() : Key; }

  friend bool operator==(const ProviderRef&, const ProviderRef&) = default;
};

// Input name -> value in the HCL-to-JSON value form (an object): texts (expressions as
// "${...}"), exact numbers (base::ExactNumber, never rounded through floating point), booleans,
// null, arrays and objects.
using ModuleConfiguration = nlohmann::json;

class ModuleCall {
 public:
  ModuleCall() = default;
  ModuleCall(std::string id, std::string identifier, ModuleConfiguration config,
             std::vector<DependsOnRef> depends_on, std::vector<ProviderRef> providers)
      : id_(std::move(id)),
        identifier_(std::move(identifier)),
        config_(std::move(config)),
        depends_on_(std::move(depends_on)),
        providers_(std::move(providers)) {}

  // The destination's identifier, from the metadata.
  const std::string& Id() const { return id_; }
  // The module call's name in the imported configuration: a root module call keeps its own
  // label; every wrapped block gets its address with "." replaced by "_"
  // (resource.aws_instance.web -> resource_aws_instance_web).
  const std::string& Identifier() const { return identifier_; }
  // The inputs (an object).
  const ModuleConfiguration& ModuleConfig() const { return config_; }
  // The module calls it depends on, in depends_on order.
  const std::vector<DependsOnRef>& DependsOnRefs() const { return depends_on_; }
  // The providers handed to it, in the order of the block's provider references.
  const std::vector<ProviderRef>& ProviderRefs() const { return providers_; }

 private:
  std::string id_;
  std::string identifier_;
  ModuleConfiguration config_ = nlohmann::json::object();
  std::vector<DependsOnRef> depends_on_;
  std::vector<ProviderRef> providers_;
};

// Block address -> its module call; one entry per key of the metadata. No order: readers that
// need one sort.
using ModuleCallIndex = std::unordered_map<parser::HCLBlockAddress, ModuleCall>;

}  // namespace kelvane::transformer
