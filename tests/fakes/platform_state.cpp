/*
 * Answers the platform's operations from records held in memory: tessarys with one topology each,
 * and a list of template versions. Serve takes the lock and picks a handler by block kind or
 * operation name; the handler checks the request, changes the records and returns the answer.
 * Refusals come before the first change, so an error answer leaves the records and the id counters
 * as they were. Seeding and reading methods take the same lock themselves, while handlers and the
 * find or add helpers expect it to be held. Storage order carries meaning, since later template
 * versions count as newer.
 */
#include "tests/fakes/platform_state.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/core.h>

#include "base/strings.hpp"
#include "tests/fakes/catalog.hpp"
#include "utils/zip.hpp"

namespace kelvane::fakes {

using nlohmann::json;

namespace {

// The text under `key` of an object, "" when it is absent or not a text.
std::string Text(const json& object, std::string_view key) {
  // Missing, wrongly typed and empty texts all come out as "", so a handler can refuse the three
  // with one empty() check.
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Whether `key` of an object holds true.
bool IsTrue(const json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The array under `key` of an object; empty when it is absent or not an array.
json ArrayAt(const json& object, std::string_view key) {
  if (!object.is_object()) return json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : json::array();
}

// Compares letter case too: "AWS" is not accepted here, and NewTessary then falls back to "aws".
bool IsCloudProvider(std::string_view text) {
  return text == "aws" || text == "gcp" || text == "azure" || text == "civo";
}

Answer NotFound(std::string_view what, std::string_view id) {
  return ErrorAnswer(404, fmt::format("{} {} not found", what, id));
}

// A page number or size: a positive 32-bit integer, `fallback` when the parameter is absent.
std::optional<int> PositiveQuery(const Call& call, std::string_view name, int fallback) {
  const std::optional<std::string> text = call.Query(name);
  if (!text) return fallback;
  int value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Each test catches different input: the error code an empty text or a number too large for int,
  // the end pointer a tail as in "12abc", the range "0" and "-3". An empty parameter is therefore
  // refused, while an absent one takes the fallback.
  if (ec != std::errc() || end != text->data() + text->size() || value < 1) return std::nullopt;
  return value;
}

// Whether `value` is one of the API's enumeration `name`; true when that enumeration is not
// generated, so that nothing is refused on a guess.
bool EnumAllows(Api api, std::string_view name, std::string_view value) {
  const auto values = EnumValues(api, name);
  return !values || std::find(values->begin(), values->end(), value) != values->end();
}

// Takes the object by value, so erasing leaves the caller's request whole; a missing key changes
// nothing.
json WithoutKey(json object, std::string_view key) {
  object.erase(std::string(key));
  return object;
}

// The properties of a template that the publishing request and the template record share.
constexpr std::string_view kTemplateRequestKeys[] = {
    "description", "template",       "variables",    "outputs",          "iamPolicy",
    "repository",  "customProvider", "subNamespace", "templateMetadata", "templateProperties"};

}  // namespace

PlatformState::PlatformState(StateOptions options) : options_(std::move(options)) {}

Answer PlatformState::Serve(const OperationSpec& operation, const Call& call) {
  // Held for the whole request, so a check and the change that relies on it are one step: two
  // simultaneous requests for the same tessary name cannot both pass the duplicate check.
  std::lock_guard lock(mutex_);
  // The six uploads share one handler and are absent from the map below, so this test has to come
  // first or they would be answered with 501.
  if (operation.block) return UploadBlock(*operation.block, call);
  using Handler = Answer (PlatformState::*)(const Call&);
  static const std::map<std::string_view, Handler> kHandlers = {
      {"CreateNewResourceTemplateVersionByResourceType", &PlatformState::PublishTemplateVersion},
      {"GetAccessibleCustomResourceTemplates", &PlatformState::ListTemplates},
      {"CreateEnvProfile", &PlatformState::CreateEnvProfile},
      {"ImportMinimalTopology", &PlatformState::ImportMinimalTopology},
      {"CreateResource", &PlatformState::CreateResource},
      {"UpdateResources", &PlatformState::UpdateResources},
      {"CreateResourceConnection", &PlatformState::CreateConnection},
      {"GetTopologyMetadata", &PlatformState::GetMetadata},
      {"UpdateTopologyMetadata", &PlatformState::UpdateMetadata},
      {"V1GetTopologyFromTessaryId", &PlatformState::TopologyOfTessary},
      {"CreateTessarys", &PlatformState::CreateTessary},
      {"GetTessarys", &PlatformState::FindTessarys},
  };
  const auto handler = kHandlers.find(operation.name);
  if (handler == kHandlers.end()) {
    return ErrorAnswer(501, fmt::format("operation {} is not served", operation.name));
  }
  return (this->*handler->second)(call);
}

void PlatformState::Reset() {
  std::lock_guard lock(mutex_);
  // Dropping the counters restarts the ids at 1, so an id kept from before the reset can come to
  // name a new record. The options stay.
  counters_.clear();
  tessarys_.clear();
  topologies_.clear();
  templates_.clear();
}

// Each kind counts on its own from 1, so the ids depend only on the order of calls: the first two
// resources are "resource-1" and "resource-2" whatever else was created between them.
std::string PlatformState::NextId(std::string_view kind) {
  auto it = counters_.find(kind);
  if (it == counters_.end()) it = counters_.emplace(std::string(kind), 0).first;
  return fmt::format("{}-{}", kind, ++it->second);
}

// Adds a tessary and its topology together; no other method here adds to either list, so each
// tessary has exactly one topology, which ImportMinimalTopology counts on. Server-owned keys
// overwrite what the request sent, but a given "archived" value is kept. The returned reference
// points into the list and must be used before the next tessary is added.
json& PlatformState::NewTessary(json record, std::string_view cloud_provider) {
  const std::string uuid = NextId("tessary");
  record["uuid"] = uuid;
  record["version"] = 1;
  if (!record.contains("archived")) record["archived"] = false;
  record["isTemplate"] = false;
  record["status"] = "completed";
  record["createdDate"] = options_.timestamp;
  record["updatedDate"] = options_.timestamp;
  Topology topology;
  topology.id = NextId("topology");
  topology.tessary_id = uuid;
  // An unknown or missing provider becomes "aws" in the topology only; the tessary record keeps
  // its coreConfig as given.
  topology.cloud_provider = IsCloudProvider(cloud_provider) ? cloud_provider : "aws";
  topologies_.push_back(std::move(topology));
  return tessarys_.emplace_back(std::move(record));
}

const json* PlatformState::FindTessary(std::string_view uuid) const {
  for (const json& tessary : tessarys_) {
    if (Text(tessary, "uuid") == uuid) return &tessary;
  }
  return nullptr;
}

// Returns a pointer into the stored list, so changes through it are lasting; it must not be kept
// past the lock.
PlatformState::Topology* PlatformState::FindTopology(std::string_view id) {
  for (Topology& topology : topologies_) {
    if (topology.id == id) return &topology;
  }
  return nullptr;
}

const PlatformState::Topology* PlatformState::FindTopology(std::string_view id) const {
  // The other overload only searches, so calling it through const_cast modifies nothing, and the
  // result turns const again on return.
  return const_cast<PlatformState*>(this)->FindTopology(id);
}

json PlatformState::TopologyRecord(const Topology& topology) const {
  return json{{"id", topology.id},
              {"tessaryId", topology.tessary_id},
              {"cloudProvider", topology.cloud_provider},
              {"deploymentType", "terraform"},
              {"updatedAt", options_.timestamp},
              {"resources", topology.resources},
              {"resourceConnections", topology.connections},
              {"envProfiles", topology.profiles}};
}

// Fills in only the keys the record lacks. The base id has to be settled first, since the version
// number is counted from the records that share it. Every stored version ends up with id, baseId
// and version, which lets other methods read these keys without a test.
std::string PlatformState::AddTemplateLocked(json record) {
  const std::string resource_type = Text(record, "resourceType");
  if (!record.contains("baseId")) {
    for (const TemplateVersion& t : templates_) {
      // Versions of one resource type belong to one template; without a break the newest match
      // supplies the base id.
      if (Text(t.record, "resourceType") == resource_type) record["baseId"] = t.record["baseId"];
    }
    if (!record.contains("baseId")) record["baseId"] = NextId("template");
  }
  if (!record.contains("id")) record["id"] = NextId("template-version");
  if (!record.contains("version")) {
    const std::string base = Text(record, "baseId");
    // Two stored versions under the same base id make this one 1 + 2 = 3.
    record["version"] = 1 + std::count_if(templates_.begin(), templates_.end(), [&](const auto& t) {
                          return Text(t.record, "baseId") == base;
                        });
  }
  std::string id = Text(record, "id");
  // No published part yet: that marks a seeded version, and PublishTemplateVersion fills it in
  // after this call for its own.
  templates_.push_back(TemplateVersion{std::move(record), std::nullopt});
  return id;
}

// --- Seeding and reading ---------------------------------------------------------------------

std::string PlatformState::AddTessary(std::string_view name, bool archived,
                                      std::string_view cloud_provider) {
  std::lock_guard lock(mutex_);
  // Seeding skips the checks of CreateTessary, so an empty or repeated name is accepted here.
  json record = {
      {"name", name}, {"archived", archived}, {"coreConfig", {{"provider", cloud_provider}}}};
  return NewTessary(std::move(record), cloud_provider)["uuid"].get<std::string>();
}

std::string PlatformState::AddTemplate(json record) {
  std::lock_guard lock(mutex_);
  return AddTemplateLocked(std::move(record));
}

bool PlatformState::SetMetadata(std::string_view topology_id, json metadata) {
  std::lock_guard lock(mutex_);
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return false;
  topology->metadata = std::move(metadata);
  return true;
}

std::vector<json> PlatformState::Tessarys() const {
  std::lock_guard lock(mutex_);
  return tessarys_;
}

std::optional<std::string> PlatformState::TopologyIdOf(std::string_view tessary_id) const {
  std::lock_guard lock(mutex_);
  for (const Topology& topology : topologies_) {
    if (topology.tessary_id == tessary_id) return topology.id;
  }
  return std::nullopt;
}

std::vector<json> PlatformState::Resources(std::string_view topology_id) const {
  std::lock_guard lock(mutex_);
  const Topology* topology = FindTopology(topology_id);
  // An unknown topology id gives an empty list, just like a topology without resources.
  return topology ? topology->resources : std::vector<json>{};
}

std::vector<json> PlatformState::Connections(std::string_view topology_id) const {
  std::lock_guard lock(mutex_);
  const Topology* topology = FindTopology(topology_id);
  return topology ? topology->connections : std::vector<json>{};
}

std::vector<json> PlatformState::EnvProfiles(std::string_view topology_id) const {
  std::lock_guard lock(mutex_);
  const Topology* topology = FindTopology(topology_id);
  return topology ? topology->profiles : std::vector<json>{};
}

std::vector<UploadedBlock> PlatformState::UploadedBlocks(std::string_view topology_id,
                                                         BlockKind kind) const {
  std::lock_guard lock(mutex_);
  const Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return {};
  const auto it = topology->blocks.find(kind);
  return it == topology->blocks.end() ? std::vector<UploadedBlock>{} : it->second;
}

json PlatformState::Metadata(std::string_view topology_id) const {
  std::lock_guard lock(mutex_);
  const Topology* topology = FindTopology(topology_id);
  return topology ? topology->metadata : json();
}

std::vector<json> PlatformState::Templates() const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  for (const TemplateVersion& t : templates_) out.push_back(t.record);
  return out;
}

std::vector<PublishedTemplateVersion> PlatformState::PublishedTemplateVersions() const {
  std::lock_guard lock(mutex_);
  std::vector<PublishedTemplateVersion> out;
  for (const TemplateVersion& t : templates_) {
    if (t.published) out.push_back(*t.published);
  }
  return out;
}

json PlatformState::ToJson() const {
  std::lock_guard lock(mutex_);
  json topologies = json::array();
  for (const Topology& topology : topologies_) {
    json blocks = json::object();
    for (const auto& [kind, uploads] : topology.blocks) {
      json list = json::array();
      for (const UploadedBlock& block : uploads) {
        list.push_back({{"id", block.id}, {"fileName", block.file_name}, {"hcl", block.hcl}});
      }
      blocks[std::string(BlockPathSegment(kind))] = std::move(list);
    }
    json record = TopologyRecord(topology);
    record["blocks"] = std::move(blocks);
    record["metadata"] = topology.metadata;
    topologies.push_back(std::move(record));
  }
  json templates = json::array();
  for (const TemplateVersion& t : templates_) {
    json entry = {{"record", t.record}};
    if (t.published) {
      entry["request"] = t.published->request;
      // Gives the size alone, since archive bytes need not be UTF-8, which a JSON string has to
      // be.
      entry["archiveBytes"] = t.published->archive.size();
    }
    templates.push_back(std::move(entry));
  }
  return json{{"tessarys", tessarys_}, {"topologies", topologies}, {"templates", templates}};
}

// --- Module templates ------------------------------------------------------------------------

Answer PlatformState::PublishTemplateVersion(const Call& call) {
  // Publishes either a new version or, when the name is taken and the request allows it, a
  // replacement in the same place. The archive is decoded before any record changes, so bad base64
  // is refused with nothing stored.
  const json& request = call.body;
  const std::string resource_type = Text(request, "resourceType");
  if (resource_type.empty()) return ErrorAnswer(400, "resourceType must not be empty");
  std::string archive;
  if (request.contains("blob")) {
    auto decoded = utils::Base64Decode(Text(request, "blob"));
    if (!decoded) return ErrorAnswer(400, "blob: " + decoded.error().What());
    archive = std::move(*decoded);
  }
  const std::string version_name = Text(request, "versionName");
  // A version is taken only when both resource type and version name match; versions without a
  // name never collide, so each such request adds another.
  TemplateVersion* replaced = nullptr;
  for (TemplateVersion& t : templates_) {
    if (!version_name.empty() && Text(t.record, "resourceType") == resource_type &&
        Text(t.record, "versionName") == version_name) {
      replaced = &t;
    }
  }
  if (replaced != nullptr && !call.Flag("overwriteVersion")) {
    return ErrorAnswer(
        409, fmt::format("version {} of template {} exists", version_name, resource_type));
  }

  json record = {{"resourceType", resource_type},         {"label", Text(request, "label")},
                 {"provider", Text(request, "provider")}, {"iacType", Text(request, "iacType")},
                 {"createdAt", options_.timestamp},       {"updatedAt", options_.timestamp}};
  if (!version_name.empty()) record["versionName"] = version_name;
  // Copies just the properties the record shares with the request, and only those present; the
  // rest of the request, without the blob, is kept in the published part.
  for (std::string_view key : kTemplateRequestKeys) {
    const auto it = request.find(key);
    if (it != request.end()) record[std::string(key)] = *it;
  }
  // The first member stays null until the record has its ids, which come from different places in
  // the two paths below.
  PublishedTemplateVersion published{json(), WithoutKey(request, "blob"), std::move(archive)};
  if (replaced != nullptr) {
    // Keeping id, base id and version lets resources that name this version go on doing so. It
    // also keeps its position, so overwriting an old version does not make it the newest.
    for (const char* key : {"id", "baseId", "version"}) record[key] = replaced->record[key];
    published.record = record;
    *replaced = TemplateVersion{std::move(record), std::move(published)};
    return Answer{201, replaced->record};
  }
  // The new version lands at the back of the list, and the lock keeps it there until the published
  // part is attached.
  AddTemplateLocked(std::move(record));
  published.record = templates_.back().record;
  templates_.back().published = std::move(published);
  return Answer{201, templates_.back().record};
}

Answer PlatformState::ListTemplates(const Call& call) {
  const std::optional<int> page = PositiveQuery(call, "page", 1);
  const std::optional<int> per_page = PositiveQuery(call, "per_page", 20);
  if (!page) return ErrorAnswer(400, "page must be a positive integer");
  if (!per_page) return ErrorAnswer(400, "per_page must be a positive integer");
  std::vector<std::string> fields;
  if (const auto text = call.Query("fields")) {
    for (std::string& field : base::Split(*text, ",")) {
      // Empty names are skipped, so "id,,version" asks for two fields, and a list with none left
      // returns whole records.
      if (field.empty()) continue;
      if (!EnumAllows(Api::kDunmor, "CustomResourceTemplateFields", field)) {
        return ErrorAnswer(400,
                           fmt::format("{} is not a valid CustomResourceTemplateFields", field));
      }
      fields.push_back(std::move(field));
    }
  }
  const bool all_versions = call.Flag("allVersions");
  const std::optional<std::string> resource_type = call.Query("resourceType");
  const std::optional<std::string> cloud_provider = call.Query("cloudProvider");

  std::vector<const json*> matching;
  // Walks by index because, unless all versions are asked for, a version gives way to one with the
  // same base id stored after it. With three versions of one template, the first two are dropped
  // and the third is listed. The later versions are taken from the full list, not just from those
  // that pass the filters.
  for (size_t i = 0; i < templates_.size(); ++i) {
    const json& record = templates_[i].record;
    if (resource_type && Text(record, "resourceType") != *resource_type) continue;
    if (cloud_provider && Text(record, "provider") != *cloud_provider) continue;
    // Without allVersions only the newest version of each template is listed.
    const bool superseded =
        !all_versions &&
        std::any_of(templates_.begin() + static_cast<std::ptrdiff_t>(i) + 1, templates_.end(),
                    [&](const TemplateVersion& later) {
                      return Text(later.record, "baseId") == Text(record, "baseId");
                    });
    if (!superseded) matching.push_back(&record);
  }

  json page_records = json::array();
  // Page 3 with 20 per page starts at (3 - 1) * 20 = 40; with 45 matches it holds 40 to 44. The
  // 64-bit product cannot overflow for two positive ints. A page past the end is empty, not an
  // error.
  const int64_t first = (int64_t{*page} - 1) * *per_page;
  for (int64_t i = first; i < first + *per_page && i < static_cast<int64_t>(matching.size()); ++i) {
    const json& record = *matching[static_cast<size_t>(i)];
    if (fields.empty()) {
      page_records.push_back(record);
      continue;
    }
    json projected = json::object();
    for (const std::string& field : fields) {
      // Tested first because operator[] on a const object needs the key to exist; a field the
      // record lacks is left out, not set to null.
      if (record.contains(field)) projected[field] = record[field];
    }
    page_records.push_back(std::move(projected));
  }
  return Answer{200, json{{"customResourceTemplates", std::move(page_records)},
                          {"totalCount", matching.size()},
                          {"page", *page},
                          {"per_page", *per_page}}};
}

// --- Topologies ------------------------------------------------------------------------------

Answer PlatformState::ImportMinimalTopology(const Call& call) {
  const std::string tessary_id = call.PathParam("tessaryIdPathParam");
  const json* tessary = FindTessary(tessary_id);
  if (tessary == nullptr) return NotFound("tessary", tessary_id);
  if (IsTrue(*tessary, "archived")) {
    return ErrorAnswer(409, fmt::format("tessary {} is archived", tessary_id));
  }
  // NewTessary stores a topology with every tessary, so the search finds one and the pointer is
  // set below.
  Topology* topology = nullptr;
  for (Topology& t : topologies_) {
    if (t.tessary_id == tessary_id) topology = &t;
  }
  const bool override_existing = call.Flag("overrideExistingTopology");
  // Looks at resources only: a topology with just uploaded blocks or profiles still accepts an
  // import without the flag.
  if (!override_existing && !topology->resources.empty()) {
    return ErrorAnswer(409, fmt::format("topology {} already has resources", topology->id));
  }

  // Check the whole request before changing anything.
  const json resources = ArrayAt(call.body, "resources");
  const json connections = ArrayAt(call.body, "resourceConnections");
  std::set<std::string> names;
  for (const json& resource : resources) {
    // insert reports false for a name already in the set. A resource without a name counts as "",
    // so two of them collide as well.
    if (!names.insert(Text(resource, "name")).second) {
      return ErrorAnswer(400,
                         fmt::format("resource name {} is used twice", Text(resource, "name")));
    }
  }
  for (const json& connection : connections) {
    for (const char* end : {"sourceResourceName", "targetResourceName"}) {
      if (!names.contains(Text(connection, end))) {
        return ErrorAnswer(
            400, fmt::format("{} {} names no resource of the request", end, Text(connection, end)));
      }
    }
  }

  // Overriding replaces the topology's content, its environment profiles included; its
  // metadata (the extra files) stays.
  if (override_existing) {
    // The id counters run on, so a replaced resource's id is not given to a new one.
    topology->resources.clear();
    topology->connections.clear();
    topology->blocks.clear();
    topology->profiles.clear();
  }
  // Maps the request's names to new ids, because stored connections go by id. On a fresh state
  // resources a and b become resource-1 and resource-2, and a connection from a to b is stored
  // with those as its source and target.
  std::map<std::string, std::string> ids;
  for (const json& resource : resources) {
    const std::string name = Text(resource, "name");
    const std::string id = NextId("resource");
    ids[name] = id;
    topology->resources.push_back({{"id", id},
                                   {"resourceType", Text(resource, "resourceType")},
                                   {"iacType", Text(resource, "iacType")},
                                   {"label", name},
                                   {"identifier", name}});
  }
  for (const json& connection : connections) {
    topology->connections.push_back(
        {{"id", NextId("connection")},
         {"sourceResourceId", ids[Text(connection, "sourceResourceName")]},
         {"targetResourceId", ids[Text(connection, "targetResourceName")]}});
  }
  return Answer{200, TopologyRecord(*topology)};
}

Answer PlatformState::TopologyOfTessary(const Call& call) {
  const std::optional<std::string> tessary_id = call.Query("tessaryId");
  if (!tessary_id) return ErrorAnswer(400, "the query parameter tessaryId is required");
  for (const Topology& topology : topologies_) {
    if (topology.tessary_id == *tessary_id) return Answer{200, TopologyRecord(topology)};
  }
  return NotFound("tessary", *tessary_id);
}

Answer PlatformState::GetMetadata(const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  const Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  // A copy, since blanking the contents below must not reach the stored files.
  json metadata = topology->metadata;
  // Without file contents every file is listed with an empty content, which stays required.
  if (!call.Flag("includeFileContents") && metadata.contains("files") &&
      metadata["files"].is_object()) {
    for (auto& [path, file] : metadata["files"].items()) {
      if (file.is_object() && file.contains("content")) file["content"] = "";
    }
  }
  return Answer{200, std::move(metadata)};
}

Answer PlatformState::UpdateMetadata(const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  // No merging: a key missing from the body is gone afterwards. The answer carries the file
  // contents whatever includeFileContents says.
  topology->metadata = call.body;
  return Answer{200, topology->metadata};
}

// --- Resources and connections ---------------------------------------------------------------

Answer PlatformState::CreateResource(const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  json resource = call.body;
  if (Text(resource, "resourceType").empty()) {
    return ErrorAnswer(400, "resourceType must not be empty");
  }

  // A resource built from a template names a version by id, or a template by base id and a
  // version by name ("Latest" or none: the newest).
  const json* version = nullptr;
  // A version id wins over a base id when the request has both. Without either, the resource is
  // stored with no template lookup.
  if (const std::string id = Text(resource, "templateId"); !id.empty()) {
    for (const TemplateVersion& t : templates_) {
      if (Text(t.record, "id") == id) version = &t.record;
    }
    if (version == nullptr)
      return ErrorAnswer(400, fmt::format("template version {} not found", id));
  } else if (const std::string base = Text(resource, "templateBaseId"); !base.empty()) {
    const std::string ref = Text(resource, "templateRefName");
    // Tells an unknown template from a known one that lacks the wanted version, for the two
    // messages below.
    bool any = false;
    for (const TemplateVersion& t : templates_) {
      if (Text(t.record, "baseId") != base) continue;
      any = true;
      // The loop runs on after a match, so the last one stored wins. With versions 1.0 and 2.0,
      // "Latest" ends on 2.0, while "1.0" matches only the first.
      if (ref.empty() || ref == "Latest" || Text(t.record, "versionName") == ref) {
        version = &t.record;
      }
    }
    if (!any) return ErrorAnswer(400, fmt::format("template {} not found", base));
    if (version == nullptr) {
      return ErrorAnswer(400, fmt::format("template {} has no version {}", base, ref));
    }
  }
  if (version != nullptr) {
    // Writes back both ids, whichever way the version was found, so a resource asked for by base
    // id is stored with an exact version.
    resource["templateId"] = (*version)["id"];
    resource["templateBaseId"] = (*version)["baseId"];
    if (version->contains("versionName")) resource["versionName"] = (*version)["versionName"];
  }
  resource["id"] = NextId("resource");
  // Stored before the next line, so misconfigurations is part of the answer but not of the kept
  // record.
  topology->resources.push_back(resource);
  resource["misconfigurations"] = json::array();
  return Answer{201, std::move(resource)};
}

Answer PlatformState::UpdateResources(const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  const auto find = [&](const std::string& id) -> json* {
    for (json& resource : topology->resources) {
      if (Text(resource, "id") == id) return &resource;
    }
    return nullptr;
  };
  // All or nothing: every element must name a resource of the topology.
  for (const json& update : call.body) {
    const std::string id = Text(update, "resourceId");
    if (find(id) == nullptr) {
      return ErrorAnswer(404, fmt::format("resource {} not found in topology {}", id, topology_id));
    }
  }
  for (const json& update : call.body) {
    // Cannot be null: the first pass found each id and the lock has been held since.
    json& resource = *find(Text(update, "resourceId"));
    // Other keys in an update are ignored, so the id and type of a resource cannot change here. A
    // key that is absent keeps its old value, while an explicit null overwrites it.
    for (const char* key : {"configuration", "tfVars", "providerBindings", "identifier"}) {
      if (update.contains(key)) resource[key] = update[key];
    }
  }
  return Answer{200, std::nullopt};
}

Answer PlatformState::CreateConnection(const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  const json& request = call.body;
  // Both ends must already be in this topology; nothing forbids the same resource at both.
  for (const char* end : {"sourceResourceId", "targetResourceId"}) {
    const std::string id = Text(request, end);
    const bool known = std::any_of(topology->resources.begin(), topology->resources.end(),
                                   [&](const json& r) { return Text(r, "id") == id; });
    if (!known) {
      return ErrorAnswer(404, fmt::format("resource {} not found in topology {}", id, topology_id));
    }
  }
  json data = json::object();
  // Present keys are gathered under "data", which stays an empty object when none is sent.
  for (const char* key : {"connectionType", "configuration", "attributeMappings"}) {
    if (request.contains(key)) data[key] = request[key];
  }
  // Reading both keys from the const request relies on the check above: each matched the id of a
  // stored resource, so each is present.
  json connection = {{"id", NextId("connection")},
                     {"sourceResourceId", request["sourceResourceId"]},
                     {"targetResourceId", request["targetResourceId"]},
                     {"data", std::move(data)}};
  topology->connections.push_back(connection);
  return Answer{201, std::move(connection)};
}

// --- IaC blocks, environment profiles --------------------------------------------------------

Answer PlatformState::UploadBlock(BlockKind kind, const Call& call) {
  const std::string topology_id = call.PathParam("topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  const auto part = std::find_if(call.parts.begin(), call.parts.end(),
                                 [](const FilePart& p) { return p.name == "hcl"; });
  if (part == call.parts.end()) return ErrorAnswer(400, "the form has no file part hcl");
  // Creates the list on the first upload of a kind. As this comes after the checks, a refused
  // upload leaves no empty list behind for ToJson to show.
  std::vector<UploadedBlock>& uploads = topology->blocks[kind];
  uploads.push_back(UploadedBlock{NextId("tf-block"), part->file_name, part->content});
  // Uploads add up instead of replacing each other, and the answer lists them all: the second
  // locals upload returns two entries under "tfLocals", the new one last.
  json list = json::array();
  for (const UploadedBlock& block : uploads) {
    list.push_back({{"id", block.id}, {"topologyId", topology_id}, {"hcl", block.hcl}});
  }
  return Answer{201, json{{std::string(BlockListKey(kind)), std::move(list)}}};
}

Answer PlatformState::CreateEnvProfile(const Call& call) {
  json profile = call.body;
  const std::string topology_id = Text(profile, "topologyId");
  Topology* topology = FindTopology(topology_id);
  if (topology == nullptr) return NotFound("topology", topology_id);
  const std::string name = Text(profile, "profileName");
  if (name.empty()) return ErrorAnswer(400, "profileName must not be empty");
  // Names are unique within one topology; another topology may use the same one.
  for (const json& existing : topology->profiles) {
    if (Text(existing, "profileName") == name) {
      return ErrorAnswer(409,
                         fmt::format("topology {} has a profile {} already", topology_id, name));
    }
  }
  // Set before storing, so the kept profile and the answer agree; an id sent by the client is
  // overwritten.
  profile["id"] = NextId("env-profile");
  topology->profiles.push_back(profile);
  return Answer{201, std::move(profile)};
}

// --- Tessarys --------------------------------------------------------------------------------

Answer PlatformState::CreateTessary(const Call& call) {
  const std::string name = Text(call.body, "name");
  if (name.empty()) return ErrorAnswer(400, "name must not be empty");
  const std::string components = call.Query("defaultComponents").value_or("all");
  if (!EnumAllows(Api::kBrelto, "TopologyInitializationDefaults", components)) {
    return ErrorAnswer(400,
                       fmt::format("{} is not a valid TopologyInitializationDefaults", components));
  }
  for (const json& tessary : tessarys_) {
    if (Text(tessary, "name") == name) {
      return ErrorAnswer(409, fmt::format("a tessary named {} exists", name));
    }
  }
  // Without coreConfig or its provider the text is empty, and NewTessary then chooses "aws".
  const auto core = call.body.find("coreConfig");
  const std::string provider = core == call.body.end() ? "" : Text(*core, "provider");
  return Answer{201, NewTessary(call.body, provider)};
}

Answer PlatformState::FindTessarys(const Call& call) {
  const std::optional<std::string> name = call.Query("name");
  const std::optional<std::string> label = call.Query("label");
  json found = json::array();
  // Both filters must hold when both are given; with neither, every tessary is returned, archived
  // ones included.
  for (const json& tessary : tessarys_) {
    if (name) {
      const std::string stored = Text(tessary, "name");
      // With substring search, name=prod also finds "prod-eu"; otherwise only a tessary named
      // exactly "prod".
      const bool matches = options_.tessary_search_matches_substrings
                               ? stored.find(*name) != std::string::npos
                               : stored == *name;
      if (!matches) continue;
    }
    if (label) {
      const json labels = ArrayAt(tessary, "labels");
      if (std::find(labels.begin(), labels.end(), *label) == labels.end()) continue;
    }
    found.push_back(tessary);
  }
  // Applies only to a search by name; a label alone that matches nothing still gives 200 with an
  // empty array.
  if (name && found.empty() && options_.tessary_search_not_found_is_404) {
    return ErrorAnswer(404, fmt::format("no tessary named {}", *name));
  }
  return Answer{200, std::move(found)};
}

}  // namespace kelvane::fakes
