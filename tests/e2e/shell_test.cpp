// The command shell as a user meets it: help, version, unknown commands, settings failures,
// deprecated options, completion scripts and the metrics start-up line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/kelvane_runner.hpp"

namespace kelvane::testing {
namespace {

// Pins what the shell prints, on which stream, and with which exit code, by running the built
// binary with settings made for one run through RunOptions. Where a command fails decides where
// its log record goes: standard output before the pre-run, the error stream after it. Output that
// is fixed is compared whole, which also shows that nothing else was printed, while log output is
// searched for fragments. The version text is written out in several tests, so they change
// together with it.
TEST(ShellE2ETest, RootAlonePrintsHelpAndSucceeds) {
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it have none of their own.
  for (const auto& args : {std::vector<std::string>{}, {"--help"}, {"help"}}) {
    auto run = RunKelvane(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(
        run.out.starts_with("Refactor and import IaC files into a Varnex Tessary\n\nUsage:\n"
                            "  kelvane [command]\n"))
        << run.out;
    // The newline and the two spaces tie the match to an entry in the command list.
    EXPECT_NE(run.out.find("\n  version     Prints the version of the kelvane cli\n"),
              std::string::npos);
    EXPECT_EQ(run.out.find("base-url"), std::string::npos);  // hidden aliases stay hidden
    EXPECT_EQ(run.err, "");
  }
}

TEST(ShellE2ETest, VersionPlainAndVerbose) {
  auto plain = RunKelvane({"version"});
  EXPECT_EQ(plain.exit_code, 0);
  // Compared without a line break at the end: the output is the bare version, ready for use in a
  // script.
  EXPECT_EQ(plain.out, "0.11.9");
  EXPECT_EQ(plain.err, "");

  auto verbose = RunKelvane({"version", "--verbose"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.out, "Version: 0.11.9\nBuild Date: 2026-06-17T03:11:54Z");
  // The VERBOSE variable has to have the same effect as the flag, down to the last character.
  EXPECT_EQ(RunKelvane({"version"}, {.env = {{"VERBOSE", "true"}}}).out, verbose.out);
}

TEST(ShellE2ETest, UnknownCommandFailsWithParserTextAndLogLine) {
  auto run = RunKelvane({"nope"});
  EXPECT_EQ(run.exit_code, 1);
  // Equality shows that the log record isn't on this stream as well.
  EXPECT_EQ(run.err,
            "Error: unknown command \"nope\" for \"kelvane\"\nRun 'kelvane --help' for usage.\n");
  // No pre-run ran, so the final log line goes to standard output.
  EXPECT_NE(run.out.find(" ERROR unknown command \"nope\" for \"kelvane\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("service: kelvane"), std::string::npos);
  EXPECT_EQ(run.out.find("\x1b["), std::string::npos);  // no colour off a terminal
}

TEST(ShellE2ETest, SettingsValueOfWrongKindFailsEveryCommand) {
  TempDir home;
  std::filesystem::create_directories(home.Path() + "/.varnex");
  // A mapping where a text is expected. The file is closed at the end of the statement, before the
  // run reads it.
  std::ofstream(home.Path() + "/.varnex/config.yaml") << "url:\n  nested: true\n";

  // The version command needs no address, so its failure shows that the settings are checked ahead
  // of the command's own work.
  auto run = RunKelvane({"version"}, {.home = home.Path()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(
      run.err.starts_with("Error: failed to unmarshal server options: 'url' expected a text, "
                          "got a mapping\nUsage:\n  kelvane version [flags]\n"))
      << run.err;
  // The pre-run already sent log output to the error stream.
  EXPECT_NE(run.err.find(" ERROR failed to unmarshal server options"), std::string::npos);
  EXPECT_EQ(run.out, "");

  // Muting drops the log record but keeps the plain error line and the exit code, so a failure is
  // still reported.
  auto muted = RunKelvane({"version", "--mute"}, {.home = home.Path()});
  EXPECT_EQ(muted.exit_code, 1);
  EXPECT_EQ(muted.err.find(" ERROR "), std::string::npos) << muted.err;
  EXPECT_TRUE(muted.err.starts_with("Error: failed to unmarshal server options"));
  EXPECT_EQ(muted.out, "");
}

TEST(ShellE2ETest, DeprecatedAliasPrintsItsNotice) {
  auto run = RunKelvane({"--base-url", "https://a.example", "version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0.11.9");
  // The notice is all there is on the error stream; standard output stays clean for callers that
  // read the version.
  EXPECT_EQ(run.err, "Flag --base-url has been deprecated, use --url instead\n");
}

TEST(ShellE2ETest, DebugLogNamesTheUrlSourceButNeverTheToken) {
  // Secrets come in three places: the token option, the password within the address and the
  // address's query.
  auto run = RunKelvane({"version", "-d", "--token", "s3cret-value"},
                        {.env = {{"VARNEX_URL", "https://user:pw@api.example/x?k=v"}}});
  EXPECT_EQ(run.exit_code, 0);
  // Naming the source of the address also proves that debug output was written, which gives the
  // absence checks below their meaning.
  EXPECT_NE(run.err.find("url_source: environment variable VARNEX_URL"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("s3cret-value"), std::string::npos);
  // Searched with its delimiters, since the two letters alone could turn up in unrelated text.
  EXPECT_EQ(run.err.find(":pw@"), std::string::npos);
  EXPECT_EQ(run.err.find("k=v"), std::string::npos);
}

TEST(ShellE2ETest, ServiceNameComesFromTheEnvironment) {
  // The variable replaces the program's name within the help text.
  auto run = RunKelvane({"--help"}, {.env = {{"SERVICE_NAME", "svc"}}});
  EXPECT_NE(run.out.find("Prints the version of the svc cli"), std::string::npos) << run.out;
}

TEST(ShellE2ETest, ClosedStandardOutputIsReportedNotFatal) {
  auto run = RunKelvane({"version"}, {.close_stdout = true});
  EXPECT_EQ(run.exit_code, 0);
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_TRUE(run.err.starts_with("failed to write version output: ")) << run.err;
}

TEST(ShellE2ETest, MetricsStartUpFailureIsOneLineAndNotFatal) {
  // The variable takes key=value pairs, so a word without an equals sign is refused.
  auto run = RunKelvane({"version"}, {.env = {{"OTEL_RESOURCE_ATTRIBUTES", "broken"}}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "0.11.9");
  EXPECT_EQ(run.err,
            "[ERROR] failed to initialize metrics: error creating resource: invalid "
            "OTEL_RESOURCE_ATTRIBUTES: missing value: broken\n");
}

TEST(ShellE2ETest, CompletionScriptsForEveryShell) {
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    auto run = RunKelvane({"completion", shell});
    EXPECT_EQ(run.exit_code, 0) << shell;
    // The scripts call the binary back through its __complete command, which the next checks run
    // directly.
    EXPECT_NE(run.out.find(" __complete "), std::string::npos) << shell << ": " << run.out;
  }
  // A partial word gives the matching command, and a partial option after a command gives that
  // command's option, one to a line.
  EXPECT_EQ(RunKelvane({"__complete", "ver"}).out, "version\n");
  EXPECT_EQ(RunKelvane({"__complete", "version", "--verb"}).out, "--verbose\n");
  EXPECT_EQ(RunKelvane({"completion", "tcsh"}).exit_code, 0);  // a group: prints its help
}

}  // namespace
}  // namespace kelvane::testing
