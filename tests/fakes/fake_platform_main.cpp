// fake-platform [--port N] [--token T] [--project P] [--state-dump FILE]
//               [--template SOURCE[@VERSION]]...
//
// Each --template offers a module template whose module source is SOURCE (and VERSION), as the
// platform would for a registry module that was published on it before.
//
// Serves the fake Varnex platform on 127.0.0.1 until SIGINT or SIGTERM: prints its base URL on
// one line of standard output first, and at the end writes the journal and the state as JSON to
// FILE when --state-dump is given. Without --token a random token is made and told on standard
// error. Exit status 1 on any failure, with "Error: <text>" on standard error.

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/context.hpp"
#include "base/json_writer.hpp"
#include "lib/terminal_log.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace kelvane::fakes {
namespace {

constexpr std::string_view kUsage =
    "usage: fake-platform [--port N] [--token T] [--project P] [--state-dump FILE] "
    "[--template SOURCE[@VERSION]]...";

struct ProgramOptions {
  FakePlatformOptions fake;
  std::string state_dump;
  std::vector<std::string> templates;
};

// A template for "SOURCE@VERSION" (the version after the last "@"; none without one).
nlohmann::json TemplateFor(std::string_view spec) {
  nlohmann::json source = {{"type", "remote"}};
  const size_t at = spec.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    source["source"] = std::string(spec);
  } else {
    source["source"] = std::string(spec.substr(0, at));
    source["version"] = std::string(spec.substr(at + 1));
  }
  std::string type(source["source"].get<std::string>());
  for (char& c : type) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  nlohmann::json record = nlohmann::json::object();
  record["resourceType"] = type;
  record["tfModuleSources"] = nlohmann::json::array({source});
  return record;
}

Result<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return Fail("invalid port {}", text);
  }
  return port;
}

// Options as "--name value" or "--name=value".
Result<ProgramOptions> ParseArgs(int argc, char** argv) {
  ProgramOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::string value;
    bool have_value = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
      have_value = true;
    }
    if (name != "--port" && name != "--token" && name != "--project" && name != "--state-dump" &&
        name != "--template") {
      return Fail("unknown argument {}\n{}", arg, kUsage);
    }
    if (!have_value) {
      if (i + 1 >= argc) return Fail("{} needs a value\n{}", name, kUsage);
      value = argv[++i];
    }
    if (name == "--port") {
      KELVANE_TRY(opts.fake.port, ParsePort(value));
    } else if (name == "--token") {
      opts.fake.token = value;
    } else if (name == "--project") {
      opts.fake.project = value;
    } else if (name == "--template") {
      if (value.empty()) return Fail("--template must not be empty");
      opts.templates.push_back(value);
    } else {
      opts.state_dump = value;
    }
  }
  if (opts.fake.project.empty()) return Fail("--project must not be empty");
  return opts;
}

Result<void> Run(int argc, char** argv) {
  lib::InitializeLogger();
  lib::SetLoggerOutput(&std::cerr, 2);
  KELVANE_TRY(ProgramOptions opts, ParseArgs(argc, argv));
  const bool random_token = opts.fake.token.empty();
  // Handlers first, so that a signal during start-up already counts.
  const Context ctx = Context::WithSignals();
  KELVANE_TRY(std::unique_ptr<FakePlatform> fake, FakePlatform::Start(opts.fake));
  for (const std::string& spec : opts.templates) fake->State().AddTemplate(TemplateFor(spec));
  if (random_token) fmt::print(stderr, "fake-platform: bearer token {}\n", fake->Token());
  fmt::print("{}\n", fake->BaseURL());
  std::fflush(stdout);
  while (!ctx.Canceled()) (void)ctx.Sleep(std::chrono::hours(1));
  fake->Stop();
  if (opts.state_dump.empty()) return {};
  const base::JsonFormat readable{
      .indented = true, .prefix = "", .indent = "  ", .escape_html = false};
  KELVANE_TRY(const std::string text, base::WriteJson(fake->DumpJson(), readable));
  if (auto written = base::WriteFileAtomic(opts.state_dump, text + "\n", 0600); !written) {
    return FailWrap(written.error(), "failed to write the state dump");
  }
  return {};
}

}  // namespace
}  // namespace kelvane::fakes

int main(int argc, char** argv) {
  if (auto done = kelvane::fakes::Run(argc, argv); !done) {
    fmt::print(stderr, "Error: {}\n", done.error().What());
    return 1;
  }
  return 0;
}
