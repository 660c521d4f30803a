// JSON decoding and encoding of generated API records: a 1 MB JSON array of records, read into
// a list with the records' own decoding (required checks, additional properties, date-times,
// nullable properties) and written back. Throughput is reported as bytes of JSON per second.
//
// The peak memory of reading a list answer, against the size of the records it holds: a million
// empty objects read into module templates (the records of a template search), and a 3 MB list
// whose first element is not a record. Each reading runs in a child process of its own, whose
// peak resident set beyond what it held before is counted per element of the list.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "client/brelto/model_scim_integration_token_summary.hpp"
#include "client/dunmor/model_custom_resource_template.hpp"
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

// `first` and then `count` empty objects as a JSON array.
std::string EmptyObjects(std::string_view first, size_t count) {
  std::string json = "[";
  json += first;
  for (size_t i = 0; i < count; ++i) json += json.size() > 1 ? ",{}" : "{}";
  return json + "]";
}

// The peak resident set, beyond what the process held before, of reading `json` into a list of
// Record in a child process; -1 when the child fails.
template <typename Record>
long PeakOfReading(const std::string& json) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    {
      std::vector<Record> records;
      (void)runtime::UnmarshalValue(json, records);
      benchmark::DoNotOptimize(records.data());
    }
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const long peak = (after.ru_maxrss - before.ru_maxrss) * 1024;  // ru_maxrss is in KiB
    const bool written = ::write(fds[1], &peak, sizeof(peak)) == sizeof(peak);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  long peak = -1;
  if (::read(fds[0], &peak, sizeof(peak)) != sizeof(peak)) peak = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

template <typename Record>
void PeakPerElement(benchmark::State& state, const std::string& json, size_t elements) {
  long peak = 0;
  for (auto _ : state) {
    peak = PeakOfReading<Record>(json);
    if (peak < 0) state.SkipWithError("the reading's child process failed");
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["record_bytes"] = sizeof(Record);
  state.counters["peak_bytes_per_element"] = static_cast<double>(peak) / elements;
}

void BM_PeakOfAMillionEmptyTemplates(benchmark::State& state) {
  constexpr size_t kCount = 1'000'000;
  static const std::string json = EmptyObjects("", kCount);
  PeakPerElement<kelvane::client::dunmor::CustomResourceTemplate>(state, json, kCount);
}
void BM_PeakOfAListFailingOnItsFirstElement(benchmark::State& state) {
  constexpr size_t kCount = 1'000'000;  // 3 MB
  static const std::string json = EmptyObjects("1", kCount);
  PeakPerElement<kelvane::client::dunmor::CustomResourceTemplate>(state, json, kCount + 1);
}

BENCHMARK(BM_PeakOfAMillionEmptyTemplates)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakOfAListFailingOnItsFirstElement)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTokenSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTokenSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMetadataFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMetadataFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
