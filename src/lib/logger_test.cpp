#include "lib/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "lib/constants.hpp"
#include "lib/metrics.hpp"

namespace kelvane::lib {
namespace {

class CapturingHandler : public Handler {
 public:
  bool Enabled(Level level) const override { return level >= Level::kInfo; }
  void Handle(const Record& record) override { records.push_back(record); }
  std::vector<Record> records;
};

TEST(LoggerTest, ProcessLoggerBindsVersionAndService) {
  setenv("SERVICE_NAME", "svc", 1);
  auto handler = std::make_shared<CapturingHandler>();
  SetLogHandler(handler);
  unsetenv("SERVICE_NAME");
  GetLogger(Context()).With({{"url", "u"}}).Info("Hello", {{"n", 1}});
  GetLogger().Debug("Hidden");
  ASSERT_EQ(handler->records.size(), 1u);
  const Record& r = handler->records[0];
  EXPECT_EQ(r.message, "Hello");
  ASSERT_EQ(r.bound.size(), 3u);
  EXPECT_EQ(r.bound[0].key, "version");
  EXPECT_EQ(r.bound[0].value.Text(), "0.11.9");
  EXPECT_EQ(r.bound[1].value.Text(), "svc");
  EXPECT_EQ(r.bound[2].key, "url");
  EXPECT_EQ(r.attrs[0].value.Text(), "1");
}

TEST(LoggerTest, JsonHandlerWritesOneObjectPerLine) {
  std::ostringstream out;
  JsonHandler handler(&out, Level::kInfo);
  Logger logger(std::shared_ptr<Handler>(&handler, [](Handler*) {}), {{"service", "kelvane"}});
  logger.Warn("Skipped <x>",
              {GroupAttr("g", {{"a", true}, {"b", 2.5}}), ErrorAttr(MakeError("e"))});
  logger.Debug("not shown");
  const std::string line = out.str();
  ASSERT_EQ(line.find("{\"time\":\""), 0u);
  EXPECT_NE(
      line.find(
          R"("level":"WARN","msg":"Skipped <x>","service":"kelvane","g":{"a":true,"b":2.5},"error":"e"})"
          "\n"),
      std::string::npos)
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST(LoggerTest, ErrorIfFailedLogsOnlyFailuresAndPassesTheResultOn) {
  auto handler = std::make_shared<CapturingHandler>();
  Logger logger(handler, {});
  EXPECT_TRUE(logger.ErrorIfFailed("Failed to run", {}));
  EXPECT_TRUE(handler->records.empty());

  Result<void> failed = logger.ErrorIfFailed("Failed to run", Fail("boom"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "boom");
  ASSERT_EQ(handler->records.size(), 1u);
  EXPECT_EQ(handler->records[0].level, Level::kError);
  EXPECT_EQ(handler->records[0].message, "Failed to run");
  ASSERT_EQ(handler->records[0].attrs.size(), 1u);
  EXPECT_EQ(handler->records[0].attrs[0].key, "error");
  EXPECT_EQ(handler->records[0].attrs[0].value.Text(), "boom");
}

TEST(LoggerTest, LevelNamesAndRedaction) {
  EXPECT_EQ(LevelName(Level::kDebug), "DEBUG");
  EXPECT_EQ(LevelName(Level::kError), "ERROR");
  EXPECT_EQ(LevelName(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(RedactURL("https://user:secret@api.example.com/v1/x?orgId=p1&token=t#frag"),
            "https://xxxxx@api.example.com/v1/x?orgId=xxxxx&token=xxxxx#frag");
  EXPECT_EQ(RedactURL("https://api.example.com/v1"), "https://api.example.com/v1");
}

TEST(ConstantsTest, ServiceNameAndInstallationIdentifier) {
  SetProgramPath("/usr/local/bin/kelvane");
  unsetenv("SERVICE_NAME");
  EXPECT_EQ(ServiceName(), "kelvane");
  setenv("SERVICE_NAME", "", 1);
  EXPECT_EQ(ServiceName(), "kelvane");
  setenv("SERVICE_NAME", "svc", 1);
  EXPECT_EQ(ServiceName(), "svc");
  unsetenv("SERVICE_NAME");
  SetProgramPath("");
  EXPECT_EQ(ServiceName(), "kelvane");

  EXPECT_FALSE(IsTestMode());
  SetProgramPath("/tmp/kelvane.test");
  EXPECT_TRUE(IsTestMode());
  SetProgramPath("/usr/local/bin/kelvane");

  setenv("PLATFORM_INSTALLATION_IDENTIFIER", "", 1);
  EXPECT_EQ(InstallationIdentifier(), "Unknown");
  setenv("PLATFORM_INSTALLATION_IDENTIFIER", "inst-1", 1);
  EXPECT_EQ(InstallationIdentifier(), "inst-1");
  unsetenv("PLATFORM_INSTALLATION_IDENTIFIER");
  EXPECT_EQ(Version(), "0.11.9");
  EXPECT_EQ(BuildDate(), "2026-06-17T03:11:54Z");
}

TEST(MetricsTest, StartUpNamesTheServiceOrReportsAndFallsBack) {
  SetProgramPath("/usr/local/bin/kelvane");
  std::ostringstream err;
  StartMetrics(err);
  EXPECT_EQ(err.str(), "");
  ASSERT_FALSE(GlobalMeterProvider().IsNoop());
  EXPECT_EQ(GlobalMeterProvider().resource().at("service.name"), "kelvane");
  EXPECT_EQ(GlobalMeterProvider().resource().at("service.version"), "0.11.9");

  setenv("OTEL_RESOURCE_ATTRIBUTES", "team=a%20b,oops", 1);
  StartMetrics(err);
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  EXPECT_EQ(err.str(),
            "[ERROR] failed to initialize metrics: error creating resource: invalid "
            "OTEL_RESOURCE_ATTRIBUTES: missing value: oops\n");
  EXPECT_TRUE(GlobalMeterProvider().IsNoop());

  err.str("");
  MetricsSetup failing = DefaultMetricsSetup();
  failing.new_exporter = [] {
    return Result<std::shared_ptr<PrometheusExporter>>(Fail("no port"));
  };
  StartMetrics(err, failing);
  EXPECT_EQ(err.str(),
            "[ERROR] failed to initialize metrics: error creating metric exporter: no port\n");

  setenv("OTEL_RESOURCE_ATTRIBUTES", "team=a%20b", 1);
  auto resource = DefaultMetricsResource();
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(resource->at("team"), "a b");
}

}  // namespace
}  // namespace kelvane::lib
