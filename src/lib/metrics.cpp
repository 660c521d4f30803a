#include "lib/metrics.hpp"

#include <cstdlib>
#include <mutex>

#include "base/paths.hpp"
#include "base/strings.hpp"
#include "lib/constants.hpp"

namespace kelvane::lib {

namespace {

std::mutex g_mutex;
MeterProvider* g_provider = new MeterProvider();  // never destroyed: usable at exit

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

Result<void> AddEnvironmentAttributes(MetricsResource& resource, std::string_view spec) {
  if (base::TrimSpace(spec).empty()) return {};
  for (const std::string& field : base::Split(spec, ",")) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos) return Fail("missing value: {}", base::TrimSpace(field));
    std::string key(base::TrimSpace(std::string_view(field).substr(0, eq)));
    if (key.empty()) return Fail("invalid key: {}", base::TrimSpace(field));
    std::string value;
    if (!base::PercentDecode(base::TrimSpace(std::string_view(field).substr(eq + 1)), &value,
                             false)) {
      return Fail("invalid escape in {}", base::Quote(field));
    }
    resource[key] = std::move(value);
  }
  return {};
}

}  // namespace

Result<MetricsResource> DefaultMetricsResource() {
  MetricsResource resource = {
      {"service.name", "unknown_service:" + base::paths::Base(ProgramPath())},
      {"telemetry.sdk.language", "cpp"},
      {"telemetry.sdk.name", "kelvane"},
      {"telemetry.sdk.version", Version()},
  };
  if (auto added = AddEnvironmentAttributes(resource, Env("OTEL_RESOURCE_ATTRIBUTES")); !added) {
    return FailWrap(added.error(), "invalid OTEL_RESOURCE_ATTRIBUTES");
  }
  if (std::string name = Env("OTEL_SERVICE_NAME"); !name.empty()) resource["service.name"] = name;
  return resource;
}

MetricsSetup DefaultMetricsSetup() {
  return MetricsSetup{
      [] {
        return Result<std::shared_ptr<PrometheusExporter>>(std::make_shared<PrometheusExporter>());
      },
      DefaultMetricsResource,
  };
}

namespace {

Result<MeterProvider> BuildProvider(const MetricsSetup& setup) {
  auto exporter = setup.new_exporter();
  if (!exporter) return FailWrap(exporter.error(), "error creating metric exporter");
  auto resource = setup.default_resource();
  if (!resource) {
    (*exporter)->Shutdown();
    return FailWrap(resource.error(), "error creating resource");
  }
  (*resource)["service.name"] = ServiceName();
  (*resource)["service.version"] = Version();
  return MeterProvider(std::move(*resource), *exporter);
}

}  // namespace

void StartMetrics(std::ostream& err, const MetricsSetup& setup) {
  auto provider = BuildProvider(setup);
  if (!provider) {
    err << "[ERROR] failed to initialize metrics: " << provider.error().What() << "\n";
    err.flush();
    provider = MeterProvider();
  }
  std::lock_guard lock(g_mutex);
  *g_provider = std::move(*provider);
}

const MeterProvider& GlobalMeterProvider() {
  std::lock_guard lock(g_mutex);
  return *g_provider;
}

}  // namespace kelvane::lib
