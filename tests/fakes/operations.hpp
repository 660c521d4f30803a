#pragma once

// The operations the fake platform serves: for each, its API, method and path template, what its
// request body is (a record, a list of records, the multipart file part "hcl", or nothing), the
// record its answer holds and the status of a successful answer. The records are named as the
// generated catalogs name them, so a body (and an answer) can be checked by the client's own
// decoding.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::fakes {

enum class Api { kDunmor, kBrelto };

// The path under the base URL that each API lives at.
std::string_view ApiPrefix(Api api);
std::string_view ApiName(Api api);

enum class BodyKind {
  kNone,        // no body
  kRecord,      // a JSON object decoded as `body_record`
  kRecordList,  // a JSON array whose elements are decoded as `body_record`
  kHclFile,     // a multipart form with the file part "hcl"
};

// The six kinds of IaC block that the topology keeps as uploaded HCL text.
enum class BlockKind { kVariables, kLocals, kMovedBlocks, kOutputs, kProviders, kTerraformBlocks };
inline constexpr BlockKind kAllBlockKinds[] = {
    BlockKind::kVariables, BlockKind::kLocals,    BlockKind::kMovedBlocks,
    BlockKind::kOutputs,   BlockKind::kProviders, BlockKind::kTerraformBlocks};
// The last path segment of the upload ("moved-blocks") and the list key of its answer
// ("tfMovedBlocks").
std::string_view BlockPathSegment(BlockKind kind);
std::string_view BlockListKey(BlockKind kind);

struct OperationSpec {
  std::string_view name;  // the operation's name in the generated client: "CreateResource"
  Api api;
  std::string_view method;
  std::string_view path;  // under the API's prefix, placeholders in braces
  BodyKind body;
  std::string_view body_record;    // for kRecord and kRecordList
  std::string_view result_record;  // "" when the answer holds no record
  bool result_list;                // the answer is a JSON array of `result_record`
  int success_status;
  std::optional<BlockKind> block;  // the kind uploaded by a CreateTF operation
};

// Every operation, Dunmor's first, each API's in the order of its documentation.
std::span<const OperationSpec> Operations();
const OperationSpec* FindOperation(std::string_view name);

struct RouteMatch {
  const OperationSpec* operation = nullptr;
  std::vector<std::pair<std::string, std::string>> path_params;  // decoded, in path order
};

// The operation that serves `method` on `raw_path` (percent-encoded, as received, without the
// query), with its path parameters, or nothing. A parameter matches one whole segment (an empty
// one too); "%2F" inside a segment stays part of the parameter.
std::optional<RouteMatch> MatchRoute(std::string_view method, std::string_view raw_path);

}  // namespace kelvane::fakes
