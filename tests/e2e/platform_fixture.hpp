#pragma once

// The fake platform (a real HTTP server in the test's process) that runs of the built binary
// import into, and the options that point a run at it:
//
//   PlatformFixture platform("tok", "proj");
//   const RunResult run = RunKelvane({"import", "tessary"}, platform.Options(work));
//   EXPECT_EQ(platform.fake->CallsOf("CreateTessarys").size(), 1u);

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace kelvane::testing {

struct PlatformFixture {
  std::unique_ptr<fakes::FakePlatform> fake;

  // Starts the fake platform for `token` and `project`; throws (failing the test) where it
  // cannot.
  PlatformFixture(const std::string& token, const std::string& project) {
    auto started = fakes::FakePlatform::Start({.token = token, .project = project});
    if (!started) throw std::runtime_error(started.error().What());
    fake = std::move(*started);
  }

  // Offers the platform's own template of the registry module that the example configuration
  // (examples/webshop) calls, as a project set up for the example does.
  void OfferVpcTemplate() {
    fake->State().AddTemplate({{"resourceType", "vpc"},
                               {"tfModuleSources",
                                {{{"type", "remote"},
                                  {"source", "terraform-aws-modules/vpc/aws"},
                                  {"version", "5.1.2"}}}}});
  }

  // A run in `cwd` with the platform's address, token and project in its environment.
  RunOptions Options(const std::filesystem::path& cwd) const {
    return RunOptions{.env = {{"VARNEX_URL", fake->BaseURL()},
                              {"VARNEX_TOKEN", fake->Token()},
                              {"VARNEX_PROJECT", fake->Project()}},
                      .cwd = cwd.string()};
  }
};

}  // namespace kelvane::testing
