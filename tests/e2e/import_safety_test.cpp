// `kelvane import tessary --local-import` on hostile inputs: whatever goes wrong, the run fails
// with a clear error, never blocks, never writes through a link, and leaves the source, the
// previous output and the temporary directory as they were.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/lock_file.hpp"
#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/tree_snapshot.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixtures = fs::path(KELVANE_SOURCE_DIR) / "tests" / "e2e" / "fixtures";

// How a background kelvane process is started.
struct ChildOptions {
  std::map<std::string, std::string> env = {};
  std::vector<std::pair<int, rlim_t>> limits = {};  // setrlimit(resource, value) in the child
  // Runs in the child before it starts kelvane (after the limits); false ends the child with
  // status 125.
  std::function<bool()> in_child = {};
};

// A kelvane process running in the background, its output going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd, ChildOptions options = {}) {
    std::vector<std::string> environment =
        ChildEnvironment({.env = std::move(options.env)}, env_home_.Path());
    const std::string binary = KelvaneBinary();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (fs::path(logs_.Path()) / "out").string();
    const std::string err = (fs::path(logs_.Path()) / "err").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in_fd, STDIN_FILENO);
      ::dup2(out_fd, STDOUT_FILENO);
      ::dup2(err_fd, STDERR_FILENO);
      for (const auto& [resource, value] : options.limits) {
        const rlimit limit{value, value};
        ::setrlimit(resource, &limit);
      }
      if (options.in_child && !options.in_child()) ::_exit(125);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Waits for the process to end; one still running after `limit` is killed and reported as a
  // failure (it was blocked).
  RunResult Wait(std::chrono::milliseconds limit = 30s) {
    RunResult result;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "kelvane did not end within the time limit";
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    reaped_ = true;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFileBytes(fs::path(logs_.Path()) / "out");
    result.err = ReadFileBytes(fs::path(logs_.Path()) / "err");
    return result;
  }

 private:
  TempDir env_home_;
  TempDir logs_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class ImportSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    base_ = dir_.Path();
    src_ = base_ / "src";
    out_ = base_ / "out";
    fs::copy(kFixtures / "tessary_local", src_, fs::copy_options::recursive);
    // The strategy file is there from the start, so that no run needs to write one.
    fs::create_directories(src_ / ".varnex");
    fs::copy_file(kFixtures / "tessary_local_expected" / "import-strategy.json",
                  src_ / ".varnex" / "import-strategy.json");
  }

  static std::vector<std::string> ImportArgs(const fs::path& src, const fs::path& out,
                                             std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import",     "tessary",        "--input-tf-source-dir",
                                     src.string(), "--local-import", "--local-import-dir",
                                     out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  RunResult Import(const fs::path& src, const fs::path& out, std::vector<std::string> extra = {}) {
    Child child(ImportArgs(src, out, std::move(extra)), base_.string());
    return child.Wait();
  }

  // The names the import makes beside its output directory, which no ended run may leave.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(base_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kelvane-") != std::string::npos) out.push_back(name);
    }
    return out;
  }

  TempDir dir_;
  fs::path base_, src_, out_;
};

void ExpectFailure(const RunResult& run, const std::string& text, const std::string& name = {}) {
  EXPECT_EQ(run.exit_code, 1) << name << "\n" << run.err;
  EXPECT_NE(run.err.find("Error: " + text), std::string::npos) << name << "\n" << run.err;
}

TEST_F(ImportSafetyTest, OutputDirectoriesThatWouldTouchOtherDataAreRefused) {
  // A configuration that calls a module outside its own directory.
  const fs::path shared = base_ / "shared" / "net";
  fs::create_directories(shared);
  std::ofstream(shared / "main.tf") << "variable \"cidr\" {}\n";
  const fs::path src2 = base_ / "src2";
  fs::create_directories(src2);
  std::ofstream(src2 / "main.tf") << "module \"net\" {\n  source = \"../shared/net\"\n  cidr = "
                                     "\"10.0.0.0/16\"\n}\n";
  ASSERT_EQ(Import(src2, base_ / "out2").exit_code, 0);
  std::ofstream(base_ / "a-file") << "not a directory";
  fs::create_directories(base_ / "work" / "here");
  fs::create_directories(base_ / "home" / "me");

  struct Case {
    std::string name;
    fs::path src;
    fs::path out;
    std::string reason;
    std::string cwd = {};
  };
  const std::string refusing = "refusing to use ";
  const std::vector<Case> cases = {
      {"a regular file", src_, base_ / "a-file", "it exists and is not a directory"},
      {"inside the source", src_, src_ / "out",
       "it lies inside the source directory " + src_.string()},
      {"the env directory", src_, src_ / "env",
       "it lies inside the source directory " + src_.string()},
      {"a local module", src2, shared, "it is the local module directory " + shared.string()},
      {"around a local module", src2, base_ / "shared",
       "it contains the local module directory " + shared.string()},
      {"around the working directory", src_, base_ / "work",
       "it contains the working directory " + (base_ / "work" / "here").string(),
       (base_ / "work" / "here").string()},
      {"around the home directory", src_, base_ / "home",
       "it contains the home directory " + (base_ / "home" / "me").string()},
  };
  const auto before = Snapshot(base_);
  for (const auto& c : cases) {
    Child child(ImportArgs(c.src, c.out), c.cwd.empty() ? base_.string() : c.cwd,
                {.env = {{"HOME", (base_ / "home" / "me").string()}}});
    const RunResult run = child.Wait();
    ExpectFailure(run, refusing + c.out.string() + " as the local import directory: " + c.reason,
                  c.name);
    EXPECT_EQ(Snapshot(base_), before) << c.name;
  }
}

TEST_F(ImportSafetyTest, AFailedRunKeepsThePreviousOutput) {
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  const auto previous = Snapshot(out_);
  // An environment whose name cannot be a file name fails the environments step, after the
  // modules, main.tf and the root files were written.
  std::ofstream(src_ / "env" / "..tfvars") << "region = \"x\"\n";
  const RunResult run = Import(src_, out_);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Failed to configure environments"), std::string::npos) << run.err;
  EXPECT_NE(
      run.err.find("completed_steps: [ResolveRemoteModuleRefs InitializeIaC PublishLocalModules"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(Snapshot(out_), previous);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(ImportSafetyTest, ASecondImportIntoTheSameDirectoryFailsAtOnce) {
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  const auto previous = Snapshot(out_);
  // Another import holds the lock.
  const fs::path lock = base_ / ".out.kelvane-lock";
  auto held = base::LockFile::Acquire(lock);
  ASSERT_TRUE(held.has_value()) << held.error().What();
  const RunResult run = Import(src_, out_);
  ExpectFailure(run, "another import into " + out_.string() + " is running (it holds the lock " +
                         lock.string() + ")");
  EXPECT_EQ(Snapshot(out_), previous);
  EXPECT_TRUE(fs::exists(lock));
}

// An interrupt or terminate signal stops the run at its next safe point: the staging
// directory and the temporary files go, the previous output stays, the status is not 0.
TEST_F(ImportSafetyTest, AnInterruptedRunCleansUpAndKeepsThePreviousOutput) {
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  const auto previous = Snapshot(out_);
  // Enough blocks that writing their modules takes a while.
  {
    std::ofstream many(src_ / "many.tf");
    for (int i = 0; i < 4000; ++i) {
      many << "resource \"aws_s3_bucket\" \"b" << i << "\" {\n  bucket = \"b" << i << "\"\n}\n";
    }
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    TempDir tmp;
    Child child(ImportArgs(src_, out_), base_.string(), {.env = {{"TMPDIR", tmp.Path()}}});
    // Wait until the run writes its new output, then interrupt it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (Leftovers().size() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    child.Signal(signal);
    const RunResult run = child.Wait();
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(run.exit_code, 1) << name << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted by " + name), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(out_), previous) << name;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << name;
    EXPECT_TRUE(fs::is_empty(tmp.Path())) << name;
  }
}

// FIFOs, directories and links to directories where files are read fail at once with the
// error of an unreadable file, which says why the file cannot be read.
TEST_F(ImportSafetyTest, SpecialFilesFailWithoutBlocking) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"FIFO x.tf",
       [](const fs::path& src) { ::mkfifo((src / "x.tf").c_str(), 0644); },
       {},
       "/src/x.tf: not a regular file."},
      {"directory env/dev.tfvars",
       [](const fs::path& src) {
         fs::remove(src / "env" / "dev.tfvars");
         fs::create_directory(src / "env" / "dev.tfvars");
       },
       {},
       "/src/env/dev.tfvars: is a directory."},
      {"link x.tf to a directory",
       [](const fs::path& src) { fs::create_directory_symlink(src / "scripts", src / "x.tf"); },
       {},
       "/src/x.tf: is a directory."},
      {"FIFO strategy file",
       [](const fs::path& src) { ::mkfifo((src / "strategy.json").c_str(), 0644); },
       {"--import-strategy-file", "src/strategy.json"},
       "failed to open strategy file: read src/strategy.json: not a regular file"},
      {"FIFO as an include file",
       [](const fs::path& src) { ::mkfifo((src / "scripts" / "pipe").c_str(), 0644); },
       {"--include-files", "scripts/pipe"},
       "/src/scripts/pipe: not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir work;
    const fs::path src = fs::path(work.Path()) / "src";
    fs::copy(src_, src, fs::copy_options::recursive);
    c.prepare(src);
    std::vector<std::string> args = ImportArgs("src", "out", c.extra);
    Child child(args, work.Path());
    const RunResult run = child.Wait(30s);
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err.find("<nil>"), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_FALSE(fs::exists(fs::path(work.Path()) / "out")) << c.name;
  }
}

// A directory that the import does not read (here under .git) is not even opened.
TEST_F(ImportSafetyTest, UnreadableDirectoriesTheImportDoesNotNeedAreIgnored) {
  fs::create_directories(src_ / ".git" / "objects");
  fs::permissions(src_ / ".git" / "objects", fs::perms::none);
  const RunResult run = Import(src_, out_);
  fs::permissions(src_ / ".git" / "objects", fs::perms::owner_all);
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// The strategy file is never written through a link.
TEST_F(ImportSafetyTest, TheStrategyFileIsNeverWrittenThroughALink) {
  fs::remove_all(src_ / ".varnex");
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, src_ / ".varnex");
  RunResult run = Import(src_, out_);
  ExpectFailure(run, "refusing to write the import strategy file " + src_.string() +
                         "/.varnex/import-strategy.json: " + (src_ / ".varnex").string() +
                         " is a symbolic link that leads out of the source directory " +
                         src_.string());
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(src_ / ".varnex");
  fs::create_directories(src_ / ".varnex");
  fs::create_symlink(base_ / "victim", src_ / ".varnex" / "import-strategy.json");
  run = Import(src_, out_);
  ExpectFailure(run, "refusing to write the import strategy file " + src_.string() +
                         "/.varnex/import-strategy.json: it is a symbolic link");
  EXPECT_FALSE(fs::exists(base_ / "victim"));
  EXPECT_FALSE(fs::exists(out_));
}

// Running out of memory ends with one clear line and status 1, not an abort.
TEST_F(ImportSafetyTest, OutOfMemoryFailsWithOneClearLine) {
  if (base::testing::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer cannot run under an address-space limit";
  {
    // About 30 MB of configuration, more than its parse fits into below the limit.
    std::ofstream big(src_ / "big.tf");
    big << "locals {\n";
    const std::string value(60, 'x');
    for (int i = 0; i < 400000; ++i) big << "  v" << i << " = \"" << value << "\"\n";
    big << "}\n";
  }
  Child child(ImportArgs(src_, out_), base_.string(), {.limits = {{RLIMIT_AS, rlim_t{200} << 20}}});
  const RunResult run = child.Wait();
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: out of memory"), std::string::npos) << run.err;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// `text` with every "{root}" replaced by `root`.
std::string WithRoot(std::string text, const fs::path& root) {
  for (size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at)) {
    text.replace(at, 6, root.string());
    at += root.string().size();
  }
  return text;
}

// `snapshot` without `dir` (a path relative to its root) and what lies below it.
std::map<std::string, std::string> Without(std::map<std::string, std::string> snapshot,
                                           const std::string& dir) {
  std::erase_if(snapshot, [&](const auto& entry) {
    return entry.first == dir || entry.first.starts_with(dir + "/");
  });
  return snapshot;
}

// A run replaces only an empty directory or an earlier output of its own, never anything it
// reads or uses, through the one path the output directory resolves to, and never through a
// link at its lock. Each case runs in a directory of its own (system-like directories are
// made there too), from that directory; whatever happens, nothing but the output directory
// changes.
TEST_F(ImportSafetyTest, OnlyItsOwnOutputIsEverReplaced) {
  const auto earlier_output = [this](const fs::path& root) {
    Child child(ImportArgs("src", "out"), root.string());
    const RunResult run = child.Wait();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(fs::is_regular_file(root / "out" / ".kelvane-output"));
  };
  const auto files = [](const fs::path& root, std::vector<std::string> rels) {
    for (const std::string& rel : rels) {
      fs::create_directories((root / rel).parent_path());
      std::ofstream(root / rel) << rel << "\n";
    }
  };
  // The refusal of a directory that holds what the import did not write, naming those.
  const auto holds = [](const std::string& out, const std::string& names) {
    return "refusing to replace {root}/" + out +
           ": it holds files the import did not write: " + names +
           "; move them away or choose another directory";
  };
  const std::string one_line_marker =
      "This directory is the output of a kelvane local import; the next import into it replaces "
      "it whole.\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> prepare;
    std::string out;  // as given, relative to the case's directory
    std::vector<std::string> extra = {};
    std::map<std::string, std::string> env = {};  // "{root}" stands for the case's directory
    std::string error = {};    // the text after "Error: "; empty for a run that succeeds
    std::string written = {};  // where a run that succeeds writes its output
  };
  const std::vector<Case> cases = {
      {"a system directory like /etc",
       [&](const fs::path& root) {
         files(root, {"sys/etc/passwd", "sys/etc/ssh/sshd_config"});
       },
       "sys/etc",
       {},
       {},
       holds("sys/etc", "passwd, ssh")},
      {"a system directory like /usr",
       [&](const fs::path& root) {
         files(root, {"sys/usr/bin/tool", "sys/usr/lib/libx.so"});
       },
       "sys/usr",
       {},
       {},
       holds("sys/usr", "bin, lib")},
      {"a system directory like /bin",
       [&](const fs::path& root) { files(root, {"sys/bin/sh"}); },
       "sys/bin",
       {},
       {},
       holds("sys/bin", "sh")},
      {"a project folder",
       [&](const fs::path& root) {
         files(root, {"project/README.md", "project/.git/HEAD"});
       },
       "project",
       {},
       {},
       holds("project", ".git, README.md")},
      {"an earlier output written before outputs carried the marker",
       [&](const fs::path& root) {
         earlier_output(root);
         fs::remove(root / "out" / ".kelvane-output");
       },
       "out",
       {},
       {},
       holds("out", "env, locals.tf, main.tf and 6 more")},
      {"an earlier output with the one-line marker of earlier versions",
       [&](const fs::path& root) {
         earlier_output(root);
         std::ofstream(root / "out" / ".kelvane-output") << one_line_marker;
       },
       "out",
       {},
       {},
       holds("out", ".kelvane-output, env, locals.tf and 7 more")},
      {"an earlier output after terraform init and apply and git init",
       [&](const fs::path& root) {
         earlier_output(root);
         files(root, {"out/terraform.tfstate", "out/.terraform.lock.hcl",
                      "out/.terraform/providers/aws", "out/.git/HEAD"});
       },
       "out",
       {},
       {},
       holds("out", ".git, .terraform, .terraform.lock.hcl and 1 more")},
      {"a file written inside a generated module",
       [&](const fs::path& root) {
         earlier_output(root);
         files(root, {"out/modules/network.Xh0qcY/terraform.tfstate"});
       },
       "out",
       {},
       {},
       holds("out", "modules/network.Xh0qcY/terraform.tfstate")},
      {"a planted empty marker",
       [&](const fs::path& root) {
         files(root, {"project/README.md"});
         std::ofstream(root / "project" / ".kelvane-output").close();
       },
       "project",
       {},
       {},
       holds("project", ".kelvane-output, README.md")},
      {"a planted one-line marker",
       [&](const fs::path& root) {
         files(root, {"project/README.md"});
         std::ofstream(root / "project" / ".kelvane-output") << one_line_marker;
       },
       "project",
       {},
       {},
       holds("project", ".kelvane-output, README.md")},
      {"a marker copied from an earlier output",
       [&](const fs::path& root) {
         earlier_output(root);
         files(root, {"project/README.md", "project/main.tf"});
         fs::copy_file(root / "out" / ".kelvane-output", root / "project" / ".kelvane-output");
       },
       "project",
       {},
       {},
       holds("project", "README.md")},
      {"an env directory that is a link into the output",
       [&](const fs::path& root) {
         earlier_output(root);
         // Its environments as the output holds them, without the backend the import moved
         // there.
         fs::remove(root / "out" / "env" / "default_backend.tf");
         fs::remove_all(root / "src" / "env");
         fs::create_directory_symlink(root / "out" / "env", root / "src" / "env");
       },
       "out",
       {},
       {},
       "refusing to use {root}/out as the local import directory: it contains the environment "
       "directory {root}/src/env"},
      {"a name too long for the names made beside it",
       [](const fs::path&) {},
       std::string(231, 'o'),
       {},
       {},
       "refusing to use {root}/" + std::string(231, 'o') +
           " as the local import directory: its name is too long for the names the import "
           "makes beside it (at most 230 bytes)"},
      {"the strategy file inside the output",
       [&](const fs::path& root) {
         earlier_output(root);
         fs::copy_file(root / "src" / ".varnex" / "import-strategy.json",
                       root / "out" / "strategy.json");
       },
       "out",
       {"--import-strategy-file", "out/strategy.json"},
       {},
       "refusing to use {root}/out as the local import directory: it contains the import "
       "strategy file out/strategy.json"},
      {"the settings file inside the output",
       [&](const fs::path& root) { files(root, {"home/me/.varnex/config.yaml"}); },
       "home/me/.varnex",
       {},
       {{"HOME", "{root}/home/me"}},
       "refusing to use {root}/home/me/.varnex as the local import directory: it contains the "
       "settings file {root}/home/me/.varnex/config.yaml"},
      // Such a link leads out of the source directory: it is skipped, never read; the file it
      // leads to is not the import's own, so the output is not replaced.
      {"an environment file linked into the output",
       [&](const fs::path& root) {
         earlier_output(root);
         std::ofstream(root / "out" / "stage.tfvars") << "region = \"x\"\n";
         fs::create_symlink(root / "out" / "stage.tfvars", root / "src" / "env" / "stage.tfvars");
       },
       "out",
       {},
       {},
       holds("out", "stage.tfvars")},
      {"a configuration file read through a link into the output",
       [&](const fs::path& root) {
         earlier_output(root);
         std::ofstream(root / "out" / "extra.tf") << "locals {\n  extra = 1\n}\n";
         fs::create_symlink(root / "out" / "extra.tf", root / "src" / "extra.tf");
       },
       "out",
       {},
       {},
       "refusing to use {root}/out as the local import directory: it contains the configuration "
       "file {root}/src/extra.tf"},
      {"the temporary directory inside the output",
       [&](const fs::path& root) {
         earlier_output(root);
         fs::create_directories(root / "out" / "tmp");
       },
       "out",
       {},
       {{"TMPDIR", "{root}/out/tmp"}},
       "refusing to use {root}/out as the local import directory: it contains the temporary "
       "directory {root}/out/tmp"},
      {"x/link/.. where the link leads into the source",
       [&](const fs::path& root) {
         fs::create_directories(root / "q");
         fs::create_directory_symlink(root / "src" / "scripts", root / "q" / "lnk");
       },
       "q/lnk/..",
       {},
       {},
       "refusing to use {root}/src as the local import directory: it is the source directory "
       "{root}/src"},
      {"a link planted at the lock",
       [&](const fs::path& root) {
         earlier_output(root);
         fs::create_symlink(root / "victim", root / ".out.kelvane-lock");
       },
       "out",
       {},
       {},
       "failed to lock the local import directory {root}/out: open {root}/.out.kelvane-lock: "
       "the lock file is a symbolic link"},
      {"an earlier output", earlier_output, "out", {}, {}, "", "out"},
      {"an earlier output with generated files edited and removed",
       [&](const fs::path& root) {
         earlier_output(root);
         std::ofstream(root / "out" / "main.tf") << "edited";
         fs::remove_all(root / "out" / "modules" / "network.Xh0qcY");
       },
       "out",
       {},
       {},
       "",
       "out"},
      {"a name as long as the names made beside it allow",
       [](const fs::path&) {},
       std::string(230, 'o'),
       {},
       {},
       "",
       std::string(230, 'o')},
      {"an empty directory",
       [](const fs::path& root) { fs::create_directories(root / "empty"); },
       "empty",
       {},
       {},
       "",
       "empty"},
      {"a dangling link in the source",
       [](const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         fs::create_directory_symlink("../elsewhere/out", root / "src" / "out-link");
       },
       "src/out-link",
       {},
       {},
       "",
       "elsewhere/out"},
      {"a link to an earlier output",
       [&](const fs::path& root) {
         earlier_output(root);
         fs::create_directory_symlink("out", root / "out-link");
       },
       "out-link",
       {},
       {},
       "",
       "out"},
  };
  // What every run that succeeds writes: the output of a run into a fresh directory.
  std::map<std::string, std::string> reference;
  {
    TempDir work;
    fs::copy(src_, fs::path(work.Path()) / "src", fs::copy_options::recursive);
    earlier_output(work.Path());
    reference = Snapshot(fs::path(work.Path()) / "out");
  }
  for (const auto& c : cases) {
    TempDir work;
    const fs::path root = fs::canonical(work.Path());
    fs::copy(src_, root / "src", fs::copy_options::recursive);
    c.prepare(root);
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) env[name] = WithRoot(value, root);
    const auto before = Snapshot(root);
    Child child(ImportArgs("src", c.out, c.extra), root.string(), {.env = env});
    const RunResult run = child.Wait();
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.err;
      // The marker lists what the import wrote.
      EXPECT_TRUE(ReadFileBytes(root / c.written / ".kelvane-output")
                      .starts_with("This directory is the output of a kelvane local import, "
                                   "which wrote the entries listed below; the next import into "
                                   "it replaces it while it holds nothing else.\nenv/\n"))
          << c.name;
      EXPECT_EQ(Snapshot(root / c.written), reference) << c.name;
      EXPECT_EQ(Without(Snapshot(root), c.written), Without(before, c.written)) << c.name;
    } else {
      ExpectFailure(run, WithRoot(c.error, root), c.name);
      EXPECT_EQ(Snapshot(root), before) << c.name;
    }
  }
}

// Parsing and walking a tree as deep as the parser admits needs a few MB of stack, and the
// program runs them on stacks of its own: a run under `ulimit -s 1024` imports such a file, and
// fails on one nested deeper than the parser admits with the parser's error, never a crash.
TEST_F(ImportSafetyTest, DeepNestingUnderASmallStackLimit) {
  auto nested = [](int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the run succeeds
  };
  const std::vector<Case> cases = {
      {"blocks",
       "resource \"aws_instance\" \"web\" {\n" + nested(2000, "b {\n", "x = 1\n", "}\n") + "}\n",
       ""},
      {"brackets", "locals {\n  x = " + nested(1000, "[", "1", "]") + "\n}\n", ""},
      {"too deep", "locals {\n  x = " + nested(100000, "[", "1", "]") + "\n}\n",
       "Nesting too deep"},
  };
  for (const Case& c : cases) {
    const fs::path src = base_ / "deep";
    const fs::path out = base_ / "deep-out";
    fs::remove_all(src);
    fs::remove_all(out);
    fs::create_directories(src);
    std::ofstream(src / "main.tf") << c.text;
    const ChildOptions small_stack{.limits = {{RLIMIT_STACK, rlim_t{1024} << 10}}};
    for (const auto& args :
         {std::vector<std::string>{"import", "inspect", "--input-tf-source-dir", src.string()},
          ImportArgs(src, out)}) {
      Child child(args, base_.string(), small_stack);
      const RunResult run = child.Wait();
      const std::string what = c.name + " " + args[1];
      if (c.error.empty()) {
        EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.err.substr(0, 2000);
      } else {
        EXPECT_EQ(run.exit_code, 1) << what;
        const size_t error_line = run.err.find("\nError: ");
        ASSERT_NE(error_line, std::string::npos) << what << "\n" << run.err.substr(0, 2000);
        EXPECT_NE(run.err.find(c.error, error_line), std::string::npos) << what;
      }
    }
  }
}

// A run killed between moving the previous output aside and moving its new one in (where the
// file system has no atomic exchange) leaves the output directory missing. The next run puts
// back the previous output, or keeps the new one when it is whole, and says which; here that
// run then fails, so that what it put in place stays to be seen.
TEST_F(ImportSafetyTest, TheNextRunHealsAnInterruptedSwap) {
  for (const bool whole : {true, false}) {
    TempDir work;
    const fs::path root = work.Path();
    fs::copy(src_, root / "src", fs::copy_options::recursive);
    const fs::path out = root / "out";
    const fs::path previous = root / ".out.kelvane-previous-0a1b2c";
    const fs::path staged = root / ".out.kelvane-staging-3d4e5f";
    ASSERT_EQ(Import(root / "src", out).exit_code, 0);
    const auto old_output = Snapshot(out);
    fs::rename(out, previous);
    fs::copy(previous, staged, fs::copy_options::recursive);
    std::ofstream(staged / "main.tf") << "# the new output\n";
    // A run killed before its output was whole leaves the marker of an unfinished output.
    if (!whole) {
      std::ofstream(staged / ".kelvane-output")
          << "This directory is an unfinished output of a kelvane local import.\n";
    }
    const auto new_output = Snapshot(staged);
    std::ofstream(root / "src" / "env" / "..tfvars") << "region = \"x\"\n";
    const RunResult run = Import(root / "src", out);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(whole ? "INFO  Kept the whole new output of an interrupted import"
                                 : "INFO  Put back the output an interrupted import set aside"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Snapshot(out), whole ? new_output : old_output) << whole;
    EXPECT_FALSE(fs::exists(previous)) << whole;
    EXPECT_FALSE(fs::exists(staged)) << whole;
  }
}

// A write past the file-size limit fails the run with its error line; the previous output
// stays.
TEST_F(ImportSafetyTest, AWritePastTheFileSizeLimitFailsWithItsError) {
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  const auto previous = Snapshot(out_);
  std::ofstream(src_ / "big.bin") << std::string(1 << 20, 'x');
  Child child(ImportArgs(src_, out_, {"--include-files", "big.bin"}), base_.string(),
              {.limits = {{RLIMIT_FSIZE, rlim_t{256} << 10}}});
  const RunResult run = child.Wait();
  // The module that carries the include file writes it first.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: failed to write file "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/big.bin: file too large"), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(out_), previous);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The read position of `path` in the process `pid`, or -1 while the process has no such file
// open.
long long ReadPosition(pid_t pid, const fs::path& path) {
  std::error_code ec;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::read_symlink(it->path(), ec) != path) continue;
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" / it->path().filename());
    std::string key;
    long long pos = -1;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return -1;
}

// The first interrupt ends the reading of a huge input file: the run fails at once with the
// interrupt as the cause of the read, and leaves nothing behind.
TEST_F(ImportSafetyTest, TheFirstInterruptStopsTheReadingOfAHugeFile) {
  if (base::testing::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer cannot run under an address-space limit";
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  const auto previous = Snapshot(out_);
  const fs::path huge = src_ / "huge.bin";
  std::ofstream(huge).close();
  fs::resize_file(huge, std::uintmax_t{2} << 30);  // sparse: no disk space is used
  TempDir tmp;
  Child child(ImportArgs(src_, out_, {"--include-files", "huge.bin"}), base_.string(),
              {.env = {{"TMPDIR", tmp.Path()}}, .limits = {{RLIMIT_AS, rlim_t{4} << 30}}});
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (ReadPosition(child.Pid(), fs::canonical(huge)) <= 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100us);
  }
  child.Signal(SIGINT);
  const RunResult run = child.Wait();
  // The module that carries the include file copies it first.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: failed to write file "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/modules/resource.aws_instance.web.Xh0qcY/huge.bin in module directory "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(": read " + fs::canonical(huge).string() + ": interrupted by SIGINT\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Snapshot(out_), previous);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// Sets up a mount namespace of the child's own (see base::testing::InOwnMountNamespace) and
// runs `mount` there.
std::function<bool()> InOwnMounts(std::function<bool()> mount) {
  return [mount = std::move(mount)] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount();
  };
}

// Another file system mounted inside the previous output fails the run, naming it, before
// anything is removed; so does a lock that cannot be made, saying why. The mounts are made in
// a mount namespace of the run's own, as root; elsewhere the test is skipped.
TEST_F(ImportSafetyTest, MountsInsideTheOutputAndUnwritableParentsFailTheRun) {
  const fs::path probe = base_ / "probe";
  fs::create_directories(probe);
  if (base::testing::InOwnMountNamespace([&] {
        return ::mount(probe.c_str(), probe.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : 1;
      }) != 0) {
    GTEST_SKIP() << "mounts cannot be made here (they need root)";
  }
  fs::remove(probe);
  ASSERT_EQ(Import(src_, out_).exit_code, 0);
  // A directory the import wrote, where something is mounted.
  const fs::path data = out_ / "env";
  fs::create_directories(base_ / "elsewhere");
  std::ofstream(base_ / "elsewhere" / "keep.txt") << "keep";
  const fs::path read_only = base_ / "read-only";
  fs::create_directories(read_only);
  const fs::path mount_point = base_ / "mount-point";
  fs::create_directories(mount_point);
  const fs::path alias = base_ / "alias";
  fs::create_directories(alias);
  // A sticky directory of root's, open to every user, holding root's earlier output, which
  // another user's run cannot replace.
  const fs::path sticky = base_ / "sticky";
  fs::create_directories(sticky);
  ::chmod(sticky.c_str(), 01777);
  ASSERT_EQ(Import(src_, sticky / "out").exit_code, 0);
  const auto as_nobody = [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; };
  struct Case {
    std::string name;
    fs::path out;
    std::function<bool()> mount;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a bind mount inside the previous output", out_,
       [&] {
         return ::mount((base_ / "elsewhere").c_str(), data.c_str(), nullptr, MS_BIND, nullptr) ==
                0;
       },
       "refusing to use " + out_.string() +
           " as the local import directory: another file system is mounted inside it at " +
           data.string()},
      {"another file system inside the previous output", out_,
       [&] { return ::mount("none", data.c_str(), "tmpfs", 0, nullptr) == 0; },
       "refusing to use " + out_.string() +
           " as the local import directory: another file system is mounted inside it at " +
           data.string()},
      {"a parent directory that cannot be written", read_only / "out",
       [&] {
         return ::mount(read_only.c_str(), read_only.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0;
       },
       "failed to lock the local import directory " + (read_only / "out").string() +
           ": its lock file is made beside it, and the directory " + read_only.string() +
           " cannot be written: open " + (read_only / ".out.kelvane-lock").string() +
           ": read-only file system"},
      {"an output directory that is a mount point", mount_point,
       [&] { return ::mount("none", mount_point.c_str(), "tmpfs", 0, nullptr) == 0; },
       "refusing to use " + mount_point.string() +
           " as the local import directory: it is a mount point, which cannot be replaced"},
      {"the source's parent under a bind-mount alias", alias,
       [&] { return ::mount(base_.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) == 0; },
       "refusing to use " + alias.string() +
           " as the local import directory: it contains the source directory " + src_.string()},
      {"a directory inside the source under a bind-mount alias", alias / "src" / "gen",
       [&] { return ::mount(base_.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) == 0; },
       "refusing to use " + (alias / "src" / "gen").string() +
           " as the local import directory: it lies inside the source directory " + src_.string()},
      {"another user's output in a sticky directory", sticky / "out", as_nobody,
       "refusing to use " + (sticky / "out").string() +
           " as the local import directory: it belongs to another user and lies in the sticky "
           "directory " +
           sticky.string() + ", where only its owner can replace it"},
  };
  for (const auto& c : cases) {
    const auto before = Snapshot(base_);
    Child child(ImportArgs(src_, c.out), base_.string(), {.in_child = InOwnMounts(c.mount)});
    const RunResult run = child.Wait();
    ExpectFailure(run, c.error, c.name);
    EXPECT_EQ(Snapshot(base_), before) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::testing
