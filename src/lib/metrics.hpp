#pragma once

// Metrics start-up. The process installs one meter provider before the command line is parsed:
// a provider with a Prometheus text-format exporter as its only reader and a resource naming the
// service. Nothing creates instruments and nothing serves the exporter; start-up must only
// succeed or report. On failure it writes "[ERROR] failed to initialize metrics: <cause>" to the
// error stream and installs a provider that records nothing.

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "base/error.hpp"

namespace kelvane::lib {

// Attributes that describe the process to a metrics back end.
using MetricsResource = std::map<std::string, std::string>;

// The exporter for the Prometheus text format (without the target-information metric).
class PrometheusExporter {
 public:
  // The exposition text of every recorded instrument (none are: the text is empty).
  std::string Collect() const { return ""; }
  void Shutdown() { shut_down_ = true; }
  bool shut_down() const { return shut_down_; }

 private:
  bool shut_down_ = false;
};

class MeterProvider {
 public:
  // A provider that records nothing.
  MeterProvider() = default;
  MeterProvider(MetricsResource resource, std::shared_ptr<PrometheusExporter> reader)
      : resource_(std::move(resource)), reader_(std::move(reader)) {}

  bool IsNoop() const { return reader_ == nullptr; }
  const MetricsResource& resource() const { return resource_; }

 private:
  MetricsResource resource_;
  std::shared_ptr<PrometheusExporter> reader_;
};

// How start-up builds its parts; tests replace either step to reach the failure path.
struct MetricsSetup {
  std::function<Result<std::shared_ptr<PrometheusExporter>>()> new_exporter;
  // The default resource derived from the process and its environment.
  std::function<Result<MetricsResource>()> default_resource;
};

MetricsSetup DefaultMetricsSetup();

// The default resource: the SDK's own attributes, service.name "unknown_service:<program>",
// then OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values percent-decoded) and OTEL_SERVICE_NAME.
// A malformed OTEL_RESOURCE_ATTRIBUTES entry is a failure.
Result<MetricsResource> DefaultMetricsResource();

// Builds and installs the process-wide meter provider; reports a failure on `err`.
void StartMetrics(std::ostream& err, const MetricsSetup& setup = DefaultMetricsSetup());

const MeterProvider& GlobalMeterProvider();

}  // namespace kelvane::lib
