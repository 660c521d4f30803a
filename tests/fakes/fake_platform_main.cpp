// fake-platform [--port N] [--token T] [--project P] [--state-dump FILE]
//               [--template SOURCE[@VERSION]]... [--fail OPERATION[,FIELD]...]...
//
// Each --template offers a module template whose module source is SOURCE (and VERSION), as the
// platform would for a registry module that was published on it before. Each --fail queues a
// scripted failure of an operation (FakePlatform::Script); --help tells the fields.
//
// Serves the fake Varnex platform on 127.0.0.1 until SIGINT or SIGTERM: prints its base URL on
// one line of standard output first, and at the end writes the journal and the state as JSON to
// FILE when --state-dump is given. Without --token a random token is made and told on standard
// error. Exit status 1 on any failure, with "Error: <text>" on standard error.

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/atomic_file.hpp"
#include "base/context.hpp"
#include "base/json_writer.hpp"
#include "lib/terminal_log.hpp"
#include "tests/fakes/fake_platform.hpp"

namespace kelvane::fakes {
namespace {

// ParseArgs puts this text under its errors for an unknown argument or a missing value, and Run
// prints it ahead of kHelp. A new option has to be added here, in kHelp and in ParseArgs.
constexpr std::string_view kUsage =
    "usage: fake-platform [--port N] [--token T] [--project P] [--state-dump FILE]\n"
    "                     [--template SOURCE[@VERSION]]... [--fail OPERATION[,FIELD]...]...";

// The raw string starts with a line break, so Run's "{}\n{}" leaves an empty line between the
// usage and this text. The field names below must match the keys that ParseFailure compares.
constexpr std::string_view kHelp = R"(
Serves a fake Varnex platform on 127.0.0.1 until SIGINT or SIGTERM: the Dunmor operations of the
platform import under /dunmor and the Brelto ones under /brelto/api. It prints its base URL on
the first line of standard output, keeps what it receives in memory, and checks the bearer
token, the project (orgId) and each request body.

Options (each as "--name value" or "--name=value"):
  --port N            the port to listen on; 0, the default, takes a free one
  --token T           the bearer token that requests must carry; without it a random token is
                      made and told on standard error
  --project P         the project that the query parameter orgId must name (default
                      fake-project)
  --state-dump FILE   at the end, write every request received (credentials hidden) and the
                      state as JSON to FILE
  --template SOURCE[@VERSION]
                      offer a module template for that module source (repeatable)
  --fail OPERATION[,FIELD]...
                      script a failure of the next calls of OPERATION, named as the state
                      dump's journal names it (CreateResource, GetTessarys, ...); repeatable,
                      the failures of one operation apply one after the other
  -h, --help          print this help and exit

Failure scripting fields (each failure has a status, drop or delay):
  status=N            answer status N, instead of serving the call
  body=TEXT           the body of that answer, as JSON; takes the rest of the argument
  times=N             the number of calls that the failure applies to (default 1)
  delay=MS            wait MS milliseconds before answering; alone, the call is then served
  drop                close the connection without any answer

Example: --fail CreateResource,status=503,times=4 --fail GetTessarys,drop
)";

// What ParseArgs collects for Run. Templates and failures are kept apart from `fake` because they
// go to a platform that has already started; both lists keep the order of the arguments, which
// decides the order in which the failures of one operation apply.
struct ProgramOptions {
  FakePlatformOptions fake;
  std::string state_dump;
  std::vector<std::string> templates;
  std::vector<std::pair<std::string, ScriptedFailure>> failures;
  bool help = false;
};

// A template for "SOURCE@VERSION" (the version after the last "@"; none without one).
nlohmann::json TemplateFor(std::string_view spec) {
  nlohmann::json source = {{"type", "remote"}};
  const size_t at = spec.rfind('@');
  // A leading "@" has no source before it, so "@1.0" is taken whole as the source and gets no
  // version.
  if (at == std::string_view::npos || at == 0) {
    source["source"] = std::string(spec);
  } else {
    source["source"] = std::string(spec.substr(0, at));
    source["version"] = std::string(spec.substr(at + 1));
  }
  std::string type(source["source"].get<std::string>());
  for (char& c : type) {
    // The cast is needed because std::isalnum has undefined behaviour for a negative char, which a
    // non-ASCII byte can be.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  nlohmann::json record = nlohmann::json::object();
  record["resourceType"] = type;
  record["tfModuleSources"] = nlohmann::json::array({source});
  return record;
}

// A whole decimal number from `low` to `high`, or nothing.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
  // std::from_chars skips no blanks and takes no "+". It stops at the first character that is not
  // a digit, so "12x" parses as 12 and is refused because `end` falls short of the text. Empty
  // text and a number too large for int come back as an error in `ec`.
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

// 0 is valid and asks for a free port; 70000 is above the range and gives "invalid port 70000".
Result<int> ParsePort(std::string_view text) {
  const std::optional<int> port = ParseNumber(text, 0, 65535);
  if (!port) return Fail("invalid port {}", text);
  return *port;
}

// "OPERATION[,FIELD]...": the operation and its scripted failure.
Result<std::pair<std::string, ScriptedFailure>> ParseFailure(std::string_view spec) {
  // Without a comma, substr(0, npos) takes the whole text as the operation; the fields are then
  // empty and the check at the end refuses it.
  const size_t comma = spec.find(',');
  std::pair<std::string, ScriptedFailure> parsed{std::string(spec.substr(0, comma)), {}};
  ScriptedFailure& failure = parsed.second;
  // Just an empty name is refused here. Whether the platform serves the operation is found out by
  // FakePlatform::Script, after the start.
  if (parsed.first.empty()) return Fail("--fail {} names no operation", spec);
  std::string_view rest = comma == std::string_view::npos ? "" : spec.substr(comma + 1);
  // Each round cuts one field off the front of `rest`. For "Op,times=2,drop" the rounds see
  // "times=2" and "drop". A field given twice keeps its last value, and an empty field, as in
  // "Op,,drop", is refused as invalid.
  while (!rest.empty()) {
    // Tested before the text is cut at the next comma, since a JSON body may hold commas and "="
    // itself. That is why body has to be the last field: anything after it belongs to the body.
    if (rest.starts_with("body=")) {
      failure.body = std::string(rest.substr(5));
      break;
    }
    const size_t next = rest.find(',');
    const std::string_view field = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    const size_t eq = field.find('=');
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : field.substr(eq + 1);
    // Assigned inside the conditions below: when ParseNumber refuses the value, the condition is
    // false and the chain falls through to the last branch, so an unknown key and a value out of
    // range end in the same error.
    std::optional<int> number;
    // drop takes no value; the test on `eq` sends "drop=1" and "drop=" to the error.
    if (key == "drop" && eq == std::string_view::npos) {
      failure.drop = true;
    } else if (key == "status" && (number = ParseNumber(value, 100, 599))) {
      failure.status = *number;
    } else if (key == "times" && (number = ParseNumber(value, 1, 1 << 30))) {
      failure.times = *number;
    } else if (key == "delay" && (number = ParseNumber(value, 0, 1 << 30))) {
      failure.delay = std::chrono::milliseconds(*number);
    } else {
      return Fail("--fail {}: invalid field {}", spec, field);
    }
  }
  // times and body only qualify a failure and cause none, so "Op,times=3" is refused. So is
  // "Op,delay=0", which would change nothing.
  if (failure.status == 0 && !failure.drop && failure.delay.count() == 0) {
    return Fail("--fail {} needs status, drop or delay", spec);
  }
  return parsed;
}

// Options as "--name value" or "--name=value".
Result<ProgramOptions> ParseArgs(int argc, char** argv) {
  ProgramOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help ends the parsing at once: later arguments are not looked at, while earlier ones have
    // been checked and may already have failed. A "--help" that stands where a value is expected
    // is taken as that value.
    if (arg == "--help" || arg == "-h") {
      opts.help = true;
      return opts;
    }
    std::string_view name = arg;
    std::string value;
    bool have_value = false;
    // Splits at the first "=", so "--fail=Op,status=503" gives the value "Op,status=503" with its
    // own "=" intact.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
      have_value = true;
    }
    // Checked before a value is looked for, so that an unknown last argument is reported as
    // unknown and not as lacking a value.
    if (name != "--port" && name != "--token" && name != "--project" && name != "--state-dump" &&
        name != "--template" && name != "--fail") {
      return Fail("unknown argument {}\n{}", arg, kUsage);
    }
    if (!have_value) {
      if (i + 1 >= argc) return Fail("{} needs a value\n{}", name, kUsage);
      // Moves `i` past the value, which is taken as it stands even when it begins with "--".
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
    } else if (name == "--fail") {
      KELVANE_TRY(auto failure, ParseFailure(value));
      opts.failures.push_back(std::move(failure));
    } else {
      // The name check above leaves only --state-dump for this branch. An empty value counts as
      // none: Run then writes no dump.
      opts.state_dump = value;
    }
  }
  // Checked after the loop, so it judges the last --project given. An empty token, in contrast, is
  // accepted and asks for a random one.
  if (opts.fake.project.empty()) return Fail("--project must not be empty");
  return opts;
}

Result<void> Run(int argc, char** argv) {
  lib::InitializeLogger();
  // Log lines go to standard error, which leaves standard output to the base URL that a calling
  // program reads.
  lib::SetLoggerOutput(&std::cerr, 2);
  KELVANE_TRY(ProgramOptions opts, ParseArgs(argc, argv));
  if (opts.help) {
    fmt::print("{}\n{}", kUsage, kHelp);
    return {};
  }
  // Decides whether the token is told below: one that the caller gave is not repeated on standard
  // error.
  const bool random_token = opts.fake.token.empty();
  // Handlers first, so that a signal during start-up already counts.
  const Context ctx = Context::WithSignals();
  KELVANE_TRY(std::unique_ptr<FakePlatform> fake, FakePlatform::Start(opts.fake));
  // Templates and failures are in place before the URL is printed, so a client that waits for that
  // line meets them from its first request.
  for (const std::string& spec : opts.templates) fake->State().AddTemplate(TemplateFor(spec));
  for (auto& [operation, failure] : opts.failures) {
    // An operation that the platform does not serve is refused here and ends Run before the URL is
    // printed, so standard output stays empty.
    KELVANE_CHECK(fake->Script(operation, std::move(failure)));
  }
  // Told before the URL, so that whoever has read the URL line can already find the token.
  if (random_token) fmt::print(stderr, "fake-platform: bearer token {}\n", fake->Token());
  fmt::print("{}\n", fake->BaseURL());
  // Standard output is fully buffered when it is a pipe; without the flush a parent process would
  // wait for the URL until this program ends.
  std::fflush(stdout);
  while (!ctx.Canceled()) (void)ctx.Sleep(std::chrono::hours(1));
  // Reached once a signal has canceled `ctx`. Serving stops before the dump is made, so that no
  // request still changes the journal or the state, and scripted delays end at once.
  fake->Stop();
  if (opts.state_dump.empty()) return {};
  const base::JsonFormat readable{
      .indented = true, .prefix = "", .indent = "  ", .escape_html = false};
  KELVANE_TRY(const std::string text, base::WriteJson(fake->DumpJson(), readable));
  // Mode 0600 leaves the file to its owner: credentials are hidden in it, but the request bodies
  // are there as received.
  if (auto written = base::WriteFileAtomic(opts.state_dump, text + "\n", 0600); !written) {
    return FailWrap(written.error(), "failed to write the state dump");
  }
  return {};
}

}  // namespace
}  // namespace kelvane::fakes

int main(int argc, char** argv) {
  // Errors from parsing, start-up, scripting and the dump all arrive here as the one "Error: "
  // line. Help returns success and exits with 0.
  if (auto done = kelvane::fakes::Run(argc, argv); !done) {
    fmt::print(stderr, "Error: {}\n", done.error().What());
    return 1;
  }
  return 0;
}
