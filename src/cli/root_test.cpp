/*
 * Runs the root command in-process against a made-up environment and a temporary home, and checks
 * which source decides each server option. RunProbe hangs a small command under the root and
 * copies the options out once the root pre-run has merged them, so the tests see what a real
 * command would see. Each run builds a new RootCommand, so nothing carries over except the files a
 * test has left in its TempHome. The later tests cover which settings file is chosen, how
 * unreadable files and unusable values differ, and the two forms of the version text.
 */
#include "cli/root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing_util.hpp"
#include "lib/terminal_log.hpp"

namespace kelvane::cli {
namespace {

namespace fs = std::filesystem;

// A temporary home directory, optionally with a settings file in .varnex.
class TempHome {
 public:
  // The directory exists even when no settings are written, so an untouched TempHome stands for a
  // home whose .varnex holds no settings file.
  TempHome() { dir_.MakeDir(".varnex"); }
  void WriteSettings(const std::string& name, const std::string& text) const {
    dir_.Write(".varnex/" + name, text);
  }
  std::string path() const { return dir_.Path(); }

 private:
  base::testing::TempDir dir_;
};

struct RunResult {
  Result<void> result;
  // Stays at its defaults when the run fails before the probe is reached, so check result first.
  utils::ServerOpts opts;
  std::string out, err;
};

// Runs `kelvane <args> probe` in-process, where probe records the server options it sees.
RunResult RunProbe(std::vector<std::string> args, std::map<std::string, std::string> env) {
  RootCommand root(Environment::FromMap(std::move(env)));
  RunResult run;
  auto probe = std::make_unique<Command>("probe", "records the server options");
  // The references are safe to capture because root and run both outlive Execute. The options are
  // copied since root is destroyed when RunProbe returns.
  probe->run = [&](CommandRun&) -> Result<void> {
    run.opts = root.server_opts();
    return {};
  };
  root.command().AddCommand(std::move(probe));
  std::ostringstream out, err;
  // Root options are persistent, so they are accepted after the command name as well.
  args.insert(args.begin(), "probe");
  run.result = root.Execute(Context(), args, out, err);
  lib::SetLoggerOutput(nullptr);  // the streams end with this call
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(SettingsPrecedenceTest, OptionThenVariablesThenFileThenAlias) {
  TempHome home;
  home.WriteSettings("config.yaml", "url: F\ntoken: file-token\nProject: file-project\n");
  TempHome empty_home;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool with_file;
    std::string want_url;
  };
  // The aliases share a string with the main option but are not a source for the key "url". With
  // --base-url A and VARNEX_URL=C, the field first holds A and the merge then overwrites it with
  // C; with no other source the merge finds no value and A stays. Given --url A --base-url B, both
  // write the same string, so B is left, and the file's F is not used because --url was given.
  const Case cases[] = {
      {"option wins", {"--url", "A"}, {{"URL", "B"}, {"VARNEX_URL", "C"}}, true, "A"},
      {"plain variable", {}, {{"URL", "B"}, {"VARNEX_URL", "C"}}, true, "B"},
      {"empty plain variable is unset", {}, {{"URL", ""}, {"VARNEX_URL", "C"}}, true, "C"},
      {"VARNEX_BASE_URL before VARNEX_URL",
       {},
       {{"VARNEX_BASE_URL", "D"}, {"VARNEX_URL", "C"}},
       true,
       "D"},
      {"empty VARNEX_BASE_URL is unset",
       {},
       {{"VARNEX_BASE_URL", ""}, {"VARNEX_URL", "C"}},
       true,
       "C"},
      {"settings file", {}, {}, true, "F"},
      {"variable beats alias", {"--base-url", "A"}, {{"VARNEX_URL", "C"}}, false, "C"},
      {"file beats alias", {"--base-url", "A"}, {}, true, "F"},
      {"alias alone", {"--base-url", "A"}, {}, false, "A"},
      {"url then alias: the later wins", {"--url", "A", "--base-url", "B"}, {}, true, "B"},
      {"nothing", {}, {}, false, ""},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    // HOME picks the settings file, so it is set for each case, including those that want none.
    env["HOME"] = c.with_file ? home.path() : empty_home.path();
    RunResult run = RunProbe(c.args, env);
    ASSERT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error().What();
    EXPECT_EQ(run.opts.base_url, c.want_url) << c.name;
  }
}

TEST(SettingsPrecedenceTest, TheBaseURLLosesItsTrailingSlashesWhereverItComesFrom) {
  TempHome home;
  home.WriteSettings("config.yaml", "url: http://file.test:8080/\n");
  TempHome empty_home;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool with_file;
    std::string want_url;
  };
  const Case cases[] = {
      {{"--url", "http://opt.test:8080/"}, {}, false, "http://opt.test:8080"},
      {{"--base-url", "http://alias.test//"}, {}, false, "http://alias.test"},
      {{}, {{"URL", "http://env.test/varnex/"}}, false, "http://env.test/varnex"},
      {{}, {{"VARNEX_URL", "https://env.test///"}}, false, "https://env.test"},
      {{}, {}, true, "http://file.test:8080"},
      {{"--url", "http://opt.test/a/b"}, {}, false, "http://opt.test/a/b"},
      {{"--url", "/"}, {}, false, ""},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env["HOME"] = c.with_file ? home.path() : empty_home.path();
    RunResult run = RunProbe(c.args, env);
    ASSERT_TRUE(run.result.has_value()) << c.want_url << ": " << run.result.error().What();
    EXPECT_EQ(run.opts.base_url, c.want_url);
  }
}

TEST(SettingsPrecedenceTest, TokenAndProjectFollowTheSameOrder) {
  TempHome home;
  home.WriteSettings("config.yaml", "TOKEN: file-token\nproject: 42\n");
  // The empty TOKEN counts as unset, so the lookup goes on to VARNEX_PAT, which still outranks the
  // file.
  auto run = RunProbe({}, {{"HOME", home.path()}, {"VARNEX_PAT", "pat"}, {"TOKEN", ""}});
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.opts.varnex_token, "pat");
  EXPECT_EQ(run.opts.project_id, "42");  // a number is taken as its text
  // The order of the bindings decides, not that of the map: VARNEX_PROJECT_ID is consulted first,
  // giving p1 rather than p2.
  run = RunProbe({"--token", "opt"}, {{"HOME", home.path()},
                                      {"VARNEX_TOKEN", "tok"},
                                      {"VARNEX_PAT", "pat"},
                                      {"VARNEX_PROJECT", "p2"},
                                      {"VARNEX_PROJECT_ID", "p1"}});
  EXPECT_EQ(run.opts.varnex_token, "opt");
  EXPECT_EQ(run.opts.project_id, "p1");
  EXPECT_EQ(run.err, "");
  // A deprecated option still prints its notice even though the file's value then replaces what it
  // set. The file's key is TOKEN, so keys match whatever their case.
  run = RunProbe({"--varnex-token", "old", "--project-id", "old-p"}, {{"HOME", home.path()}});
  EXPECT_EQ(run.err,
            "Flag --varnex-token has been deprecated, use --token instead\n"
            "Flag --project-id has been deprecated, use --project instead\n");
  EXPECT_EQ(run.opts.varnex_token, "file-token");
  EXPECT_EQ(run.opts.project_id, "42");
}

// The files pile up in one home, and each new one must outrank those before it: config, then
// config.yml, then config.json. The order of these steps therefore matters.
TEST(SettingsFileTest, ExtensionOrderAndBareName) {
  TempHome home;
  home.WriteSettings("config", "token: bare\n");
  EXPECT_EQ(RunProbe({}, {{"HOME", home.path()}}).opts.varnex_token, "bare");
  home.WriteSettings("config.yml", "token: yml\n");
  EXPECT_EQ(RunProbe({}, {{"HOME", home.path()}}).opts.varnex_token, "yml");
  home.WriteSettings("config.json", "token: from-json-named-yaml\n");
  EXPECT_EQ(RunProbe({}, {{"HOME", home.path()}}).opts.varnex_token, "from-json-named-yaml");
  fs::create_directories(fs::path(home.path()) / ".varnex" /
                         "config.dotenv");  // a directory: skipped
  EXPECT_EQ(RunProbe({}, {{"HOME", home.path()}}).opts.varnex_token, "from-json-named-yaml");
}

TEST(SettingsFileTest, BadFilesNeverStopTheRunButBadValuesDo) {
  TempHome home;
  home.WriteSettings("config.yaml", "url: [unclosed\n");
  // InitConfig only stores the read error and PreRun logs it, so the option still applies.
  auto run = RunProbe({"--url", "A"}, {{"HOME", home.path()}});
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(run.opts.base_url, "A");
  EXPECT_EQ(RunProbe({}, {}).result.has_value(), true);  // no home directory known: HOME unset

  // One that cannot be read is never waited on, and the report says why.
  TempHome special;
  const std::string fifo = special.path() + "/.varnex/config.yaml";
  // Opening a FIFO with no writer for reading would normally block, so a reader that did not check
  // the file type would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  run = RunProbe({"--url", "A"}, {{"HOME", special.path()}});
  ASSERT_TRUE(run.result.has_value());
  // Read directly, since a run only logs this error and does not return it.
  Settings settings(Environment::FromMap({}));
  auto read = settings.ReadSettingsFile(special.path() + "/.varnex");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().What(), "read " + fifo + ": not a regular file");

  // This file parses, but a list cannot become the text that "url" needs. The merge fails, and
  // PreRun returns that failure before the probe runs.
  home.WriteSettings("config.yaml", "url:\n  - a\n  - b\n");
  run = RunProbe({}, {{"HOME", home.path()}});
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().What(),
            "failed to unmarshal server options: 'url' expected a text, got a list");
  EXPECT_TRUE(run.err.starts_with("Error: failed to unmarshal server options: "));
}

TEST(VersionCommandTest, PlainAndVerboseForms) {
  TempHome home;
  auto version = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
    env["HOME"] = home.path();
    RootCommand root(Environment::FromMap(env));
    std::ostringstream out, err;
    EXPECT_TRUE(root.Execute(Context(), args, out, err).has_value());
    lib::SetLoggerOutput(nullptr);
    return out.str();
  };
  EXPECT_EQ(version({"version"}, {}), "0.11.9");
  // Kept as the expected text for the variable and file cases below, which must match the option's
  // output exactly.
  const std::string verbose = version({"version", "-v"}, {});
  EXPECT_TRUE(verbose.starts_with("Version: 0.11.9\nBuild Date: ")) << verbose;
  EXPECT_FALSE(verbose.ends_with("\n"));
  EXPECT_EQ(version({"version"}, {{"VERBOSE", "true"}}), verbose);
  EXPECT_EQ(version({"version"}, {{"VERBOSE", ""}}), "0.11.9");
  // Written last because the calls share one home: any earlier and the plain cases would turn
  // verbose.
  home.WriteSettings("config.yaml", "Verbose: true\n");
  EXPECT_EQ(version({"version"}, {}), verbose);
}

}  // namespace
}  // namespace kelvane::cli
