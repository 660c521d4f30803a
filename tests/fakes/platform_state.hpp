#pragma once

// What the fake platform keeps: Tessarys (each with its one topology), module templates and
// their versions, and per topology its resources, connections, uploaded IaC blocks, environment
// profiles and metadata. Serve answers one operation on it with the records the generated
// clients decode. Identifiers come from one counter per kind ("tessary-1", "topology-1",
// "resource-3"), so runs that send the same calls get the same identifiers. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/call.hpp"
#include "tests/fakes/operations.hpp"

namespace kelvane::fakes {

struct StateOptions {
  // A Tessary search by name that finds nothing answers 404 (else 200 with an empty list).
  bool tessary_search_not_found_is_404 = true;
  // A Tessary search by name also finds Tessarys whose names merely contain the name, as a
  // search service may do.
  bool tessary_search_matches_substrings = false;
  // The time written into every record's dates, fixed so that answers compare.
  std::string timestamp = "2025-01-01T00:00:00Z";
};

struct UploadedBlock {
  std::string id;
  std::string file_name;  // the file name of the "hcl" part
  std::string hcl;
};

struct PublishedTemplateVersion {
  nlohmann::json record;   // the CustomResourceTemplate answered
  nlohmann::json request;  // the CustomTemplateReq received, without its blob
  std::string archive;     // the ZIP archive the blob carried, decoded from Base64
};

class PlatformState {
 public:
  explicit PlatformState(StateOptions options = {});

  Answer Serve(const OperationSpec& operation, const Call& call);

  // Forgets everything and restarts the identifier counters.
  void Reset();

  // Seeding for tests: a Tessary (and its topology) as if created earlier; its uuid.
  std::string AddTessary(std::string_view name, bool archived = false,
                         std::string_view cloud_provider = "aws");
  // A module template version (a CustomResourceTemplate); "id" and "baseId" are filled in when
  // absent, "version" counts the versions of its base. Returns its id.
  std::string AddTemplate(nlohmann::json record);
  // Replaces a topology's metadata as if it had been written earlier; false for an unknown one.
  bool SetMetadata(std::string_view topology_id, nlohmann::json metadata);

  std::vector<nlohmann::json> Tessarys() const;
  std::optional<std::string> TopologyIdOf(std::string_view tessary_id) const;
  std::vector<nlohmann::json> Resources(std::string_view topology_id) const;
  std::vector<nlohmann::json> Connections(std::string_view topology_id) const;
  std::vector<nlohmann::json> EnvProfiles(std::string_view topology_id) const;
  std::vector<UploadedBlock> UploadedBlocks(std::string_view topology_id, BlockKind kind) const;
  nlohmann::json Metadata(std::string_view topology_id) const;
  // Every template version, seeded and published, in the order they came.
  std::vector<nlohmann::json> Templates() const;
  std::vector<PublishedTemplateVersion> PublishedTemplateVersions() const;

  // Everything above as one JSON object (archives as their size).
  nlohmann::json ToJson() const;

 private:
  struct Topology {
    std::string id;
    std::string tessary_id;
    std::string cloud_provider;
    std::vector<nlohmann::json> resources;
    std::vector<nlohmann::json> connections;
    std::vector<nlohmann::json> profiles;
    std::map<BlockKind, std::vector<UploadedBlock>> blocks;
    nlohmann::json metadata = nlohmann::json::object();
  };
  struct TemplateVersion {
    nlohmann::json record;
    std::optional<PublishedTemplateVersion> published;
  };

  std::string NextId(std::string_view kind);
  nlohmann::json& NewTessary(nlohmann::json record, std::string_view cloud_provider);
  const nlohmann::json* FindTessary(std::string_view uuid) const;
  Topology* FindTopology(std::string_view id);
  const Topology* FindTopology(std::string_view id) const;
  nlohmann::json TopologyRecord(const Topology& topology) const;
  std::string AddTemplateLocked(nlohmann::json record);

  Answer PublishTemplateVersion(const Call& call);
  Answer ListTemplates(const Call& call);
  Answer CreateEnvProfile(const Call& call);
  Answer ImportMinimalTopology(const Call& call);
  Answer CreateResource(const Call& call);
  Answer UpdateResources(const Call& call);
  Answer CreateConnection(const Call& call);
  Answer UploadBlock(BlockKind kind, const Call& call);
  Answer GetMetadata(const Call& call);
  Answer UpdateMetadata(const Call& call);
  Answer TopologyOfTessary(const Call& call);
  Answer CreateTessary(const Call& call);
  Answer FindTessarys(const Call& call);

  StateOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> counters_;
  std::vector<nlohmann::json> tessarys_;
  std::vector<Topology> topologies_;
  std::vector<TemplateVersion> templates_;
};

}  // namespace kelvane::fakes
