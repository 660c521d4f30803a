// JSON decoding and encoding of generated API records: a 1 MB JSON array of records, read into
// a list with the records' own decoding (required checks, additional properties, date-times,
// nullable properties) and written back. Throughput is reported as bytes of JSON per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/brelto/model_scim_integration_token_summary.hpp"
#include "client/dunmor/model_topology_metadata_files_value.hpp"
#include "client/runtime/codec.hpp"

namespace {

namespace runtime = kelvane::client::runtime;

// Token summaries: texts, date-times, nullable properties and one undeclared key each.
std::string TokenSummaries(size_t bytes) {
  std::string json = "[";
  for (int i = 0; json.size() < bytes; ++i) {
    if (i > 0) json += ',';
    json += fmt::format(
        R"({{"tokenId":"tok-{0:08d}","tenantId":"tenant-{1}","name":"deploy token {0}",)"
        R"("description":"rotated by the nightly job \u00e9 <ci>","createdAt":)"
        R"("2024-05-01T10:{2:02d}:00.123Z","expiresAt":null,"lastUsedAt":)"
        R"("2024-06-01T08:00:00+02:00","createdBy":"user-{1}","labels":{{"team":"infra"}}}})",
        i, i % 17, i % 60);
  }
  return json + "]";
}

// Topology metadata files: required texts, a boolean and a multi-line content.
std::string MetadataFiles(size_t bytes) {
  std::string json = "[";
  for (int i = 0; json.size() < bytes; ++i) {
    if (i > 0) json += ',';
    json += fmt::format(
        R"({{"name":"files/config-{0}.yaml","isDirectory":false,"type":"file","content":)"
        R"("key: value\nlist:\n  - a\n  - b\nnumber: {0}\n"}})",
        i);
  }
  return json + "]";
}

template <typename Record>
void Decode(benchmark::State& state, const std::string& json) {
  for (auto _ : state) {
    std::vector<Record> records;
    auto read = runtime::UnmarshalValue(json, records);
    if (!read) state.SkipWithError(read.error().What().c_str());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

template <typename Record>
void Encode(benchmark::State& state, const std::string& json) {
  std::vector<Record> records;
  if (!runtime::UnmarshalValue(json, records)) state.SkipWithError("cannot decode the input");
  size_t written = 0;
  for (auto _ : state) {
    auto text = runtime::MarshalValue(records);
    written = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

void BM_DecodeTokenSummaries(benchmark::State& state) {
  static const std::string json = TokenSummaries(1 << 20);
  Decode<kelvane::client::brelto::ScimIntegrationTokenSummary>(state, json);
}
void BM_EncodeTokenSummaries(benchmark::State& state) {
  static const std::string json = TokenSummaries(1 << 20);
  Encode<kelvane::client::brelto::ScimIntegrationTokenSummary>(state, json);
}
void BM_DecodeMetadataFiles(benchmark::State& state) {
  static const std::string json = MetadataFiles(1 << 20);
  Decode<kelvane::client::dunmor::TopologyMetadataFilesValue>(state, json);
}
void BM_EncodeMetadataFiles(benchmark::State& state) {
  static const std::string json = MetadataFiles(1 << 20);
  Encode<kelvane::client::dunmor::TopologyMetadataFilesValue>(state, json);
}

BENCHMARK(BM_DecodeTokenSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTokenSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMetadataFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMetadataFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
