#include "cli/root.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string_view>

#include <fmt/core.h>

#include "base/paths.hpp"
#include "base/strings.hpp"
#include "base/thread.hpp"
#include "cli/completion.hpp"
#include "cli/import_cmd.hpp"
#include "lib/constants.hpp"
#include "lib/logger.hpp"
#include "lib/metrics.hpp"
#include "lib/terminal_log.hpp"

namespace kelvane::cli {

namespace {

const std::string kURLHelp =
    fmt::format("Varnex base URL (e.g., {}); can also be set via VARNEX_URL environment variable",
                kExampleBaseURL);
constexpr const char* kTokenHelp =
    "Varnex token (PAT) for authentication; can also be set via VARNEX_TOKEN or VARNEX_PAT "
    "environment variable";
constexpr const char* kProjectHelp =
    "Varnex project ID; can also be set via VARNEX_PROJECT environment variable";

// Environment variables of each connection key, in the order they are consulted.
const std::vector<std::pair<std::string, std::string>> kEnvBindings = {
    {"url", "VARNEX_BASE_URL"},       {"url", "VARNEX_URL"},
    {"token", "VARNEX_TOKEN"},        {"token", "VARNEX_PAT"},
    {"project", "VARNEX_PROJECT_ID"}, {"project", "VARNEX_PROJECT"},
};

}  // namespace

RootCommand::RootCommand(Environment env)
    : settings_(std::move(env)),
      root_(std::make_unique<Command>("kelvane",
                                      "Refactor and import IaC files into a Varnex Tessary")) {
  settings_.Reset();
  root_->persistent_pre_run = [this](CommandRun& run) { return PreRun(run); };
  DeclareOptions();
  BindSettings();
  root_->initializers.push_back([this] { InitConfig(); });
  AddImportCommands(*root_, server_opts_, settings_);
  auto version = NewVersionCmd();
  for (const auto& flag : version->Flags().flags()) settings_.BindFlag(flag.get());
  root_->AddCommand(std::move(version));
}

void RootCommand::DeclareOptions() {
  FlagSet& flags = root_->PersistentFlags();
  flags.Bool("debug", 'd', &debug_, false, "enable debug mode");
  flags.Bool("mute", 0, &mute_, false, "disable logger output");
  flags.String("base-url", 0, &server_opts_.base_url, "", kURLHelp)
      .Hide()
      .Deprecate("use --url instead");
  flags.String("url", 0, &server_opts_.base_url, "", kURLHelp);
  flags.String("varnex-token", 0, &server_opts_.varnex_token, "", kTokenHelp)
      .Hide()
      .Deprecate("use --token instead");
  flags.String("token", 0, &server_opts_.varnex_token, "", kTokenHelp);
  flags.String("project-id", 0, &server_opts_.project_id, "", kProjectHelp)
      .Hide()
      .Deprecate("use --project instead");
  flags.String("project", 0, &server_opts_.project_id, "", kProjectHelp);
}

void RootCommand::BindSettings() {
  for (const auto& flag : root_->PersistentFlags().flags()) settings_.BindFlag(flag.get());
  for (const auto& [key, variable] : kEnvBindings) settings_.BindEnv(key, variable);
}

void RootCommand::InitConfig() {
  if (settings_.GetBool("mute")) lib::SetLoggerOutput(nullptr);
  lib::GetLogger().Debug("Initializing configuration");
  settings_.AutomaticEnv();
  auto home = settings_.env().HomeDirectory();
  if (!home) return;  // no settings file can be located; options and environment still apply
  auto read = settings_.ReadSettingsFile(base::paths::Join({*home, ".varnex"}));
  if (!read) settings_file_error_ = read.error();
}

Result<void> RootCommand::PreRun(CommandRun& run) {
  if (mute_) {
    lib::SetLoggerOutput(nullptr);
  } else {
    lib::SetLoggerOutput(&run.err, err_fd_);
  }
  lib::SetLoggerLevel(debug_ ? lib::TerminalLevel::kDebug : lib::TerminalLevel::kInfo);
  auto log = lib::GetLogger(run.ctx);
  // Reported here rather than while reading, so that the line goes to the error stream.
  if (settings_file_error_)
    log.Error("Error reading config file:", {lib::ErrorAttr(*settings_file_error_)});
  KELVANE_CHECK(GetCurrentVarnexContext());
  log.Debug("Server options resolved", {{"url", lib::RedactURL(server_opts_.base_url)},
                                        {"url_source", settings_.SourceOf("url")},
                                        {"token_set", !server_opts_.varnex_token.empty()},
                                        {"project", server_opts_.project_id}});
  return {};
}

Result<void> RootCommand::GetCurrentVarnexContext() {
  const std::pair<const char*, std::string*> fields[] = {
      {"url", &server_opts_.base_url},
      {"token", &server_opts_.varnex_token},
      {"project", &server_opts_.project_id},
  };
  for (const auto& [key, field] : fields) {
    auto value = settings_.GetString(key);
    if (!value) return FailWrap(value.error(), "failed to unmarshal server options");
    if (*value) *field = **value;
  }
  // The API clients append their path segments ("/dunmor", "/brelto") to the base URL: a
  // trailing slash would double the one they begin with.
  while (server_opts_.base_url.ends_with('/')) server_opts_.base_url.pop_back();
  return {};
}

std::unique_ptr<Command> RootCommand::NewVersionCmd() {
  auto version = std::make_unique<Command>(
      "version", fmt::format("Prints the version of the {} cli", lib::ServiceName()));
  version->Flags().Bool("verbose", 'v', &verbose_, false, "include build date information");
  version->run = [this](CommandRun& run) -> Result<void> {
    const std::string text = settings_.GetBool("verbose") ? "Version: " + lib::Version() +
                                                                "\nBuild Date: " + lib::BuildDate()
                                                          : lib::Version();
    errno = 0;
    run.out << text;
    run.out.flush();
    if (!run.out) {
      const std::string cause =
          errno != 0 ? base::AsciiLower(std::strerror(errno)) : "write failed";
      run.err << "failed to write version output: write /dev/stdout: " << cause << "\n";
      run.out.clear();
    }
    return {};
  };
  return version;
}

Result<void> RootCommand::Execute(const Context& ctx, const std::vector<std::string>& args,
                                  std::ostream& out, std::ostream& err, int err_fd) {
  err_fd_ = err_fd;
  AddCompletionCommands(*root_);
  return cli::Execute(*root_, ctx, args, out, err);
}

namespace {

constexpr std::string_view kOutOfMemory = "Error: out of memory\n";

void ReportOutOfMemory() {
  // Written straight to the descriptor: nothing may need memory now.
  [[maybe_unused]] const ssize_t written =
      ::write(STDERR_FILENO, kOutOfMemory.data(), kOutOfMemory.size());
}

std::terminate_handler previous_terminate_handler = nullptr;

// An allocation that fails where no one can catch it (inside a noexcept function) ends the
// process with the same one line as any other, rather than an abort without a word.
[[noreturn]] void OnTerminate() {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory();
      std::_Exit(1);
    } catch (...) {
    }
  }
  if (previous_terminate_handler != nullptr) previous_terminate_handler();
  std::abort();
}

int Run(int argc, char** argv) {
  lib::SetProgramPath(argc > 0 ? argv[0] : "");
  lib::StartMetrics(std::cerr);
  lib::InitializeLogger();
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

  Result<void> result;
  {
    const Context ctx = Context::WithSignals();
    RootCommand root;
    result = root.Execute(ctx, args, std::cout, std::cerr, STDERR_FILENO);
  }
  std::cout.flush();
  if (!result) {
    lib::GetLogger().LogFailure(result.error());
    return 1;
  }
  return 0;
}

// The allocator calls the new-handler when it runs out of memory, and ends the process without
// a word when there is none: the handler turns that into the usual std::bad_alloc.
void OnOutOfMemory() { throw std::bad_alloc(); }

}  // namespace

int Main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with "file too large" and ends
  // the run with its error line, instead of the signal ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  previous_terminate_handler = std::set_terminate(OnTerminate);
  std::set_new_handler(OnOutOfMemory);
  try {
    // Commands parse and walk syntax trees, as deep as the parser admits, whatever the stack
    // that `ulimit -s` gave this thread.
    return base::RunOnLargeStack([argc, argv] { return Run(argc, argv); });
  } catch (const std::bad_alloc&) {
    // Unwinding has run every destructor: temporary files and directories are gone.
    ReportOutOfMemory();
    return 1;
  }
}

}  // namespace kelvane::cli
