// `kelvane import tessary --local-import` on hostile inputs: whatever goes wrong, the run fails
// with a clear error, never blocks, never writes through a link, and leaves the source, the
// previous output and the temporary directory as they were.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/lock_file.hpp"
#include "tests/e2e/kelvane_runner.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFixtures = fs::path(KELVANE_SOURCE_DIR) / "tests" / "e2e" / "fixtures";

// Every entry below `dir` (not following links): relative path to its bytes, "<dir>",
// "<link> target" or "<other>".
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      out[rel] = "<link> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[rel] = "<dir>";
    } else if (entry.is_regular_file()) {
      out[rel] = ReadFileBytes(entry.path());
    } else {
      out[rel] = "<other>";
    }
  }
  return out;
}

// Limits a child process runs under (0: the test's own).
struct Limits {
  rlim_t address_space = 0;
  rlim_t stack = 0;  // what `ulimit -s` sets
};

// A kelvane process running in the background, its output going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd,
        std::map<std::string, std::string> env = {}, Limits limits = {}) {
    std::vector<std::string> environment =
        ChildEnvironment({.env = std::move(env)}, env_home_.Path());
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
      for (const auto& [resource, value] :
           {std::pair{RLIMIT_AS, limits.address_space}, std::pair{RLIMIT_STACK, limits.stack}}) {
        const rlimit limit{value, value};
        if (value != 0) ::setrlimit(resource, &limit);
      }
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
                {{"HOME", (base_ / "home" / "me").string()}});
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
    Child child(ImportArgs(src_, out_), base_.string(), {{"TMPDIR", tmp.Path()}});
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
// error of an unreadable file.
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
       "Failed to read file"},
      {"directory env/dev.tfvars",
       [](const fs::path& src) {
         fs::remove(src / "env" / "dev.tfvars");
         fs::create_directory(src / "env" / "dev.tfvars");
       },
       {},
       "Failed to read file"},
      {"link x.tf to a directory",
       [](const fs::path& src) { fs::create_directory_symlink(src / "scripts", src / "x.tf"); },
       {},
       "Failed to read file"},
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
  {
    // About 30 MB of configuration, more than its parse fits into below the limit.
    std::ofstream big(src_ / "big.tf");
    big << "locals {\n";
    const std::string value(60, 'x');
    for (int i = 0; i < 400000; ++i) big << "  v" << i << " = \"" << value << "\"\n";
    big << "}\n";
  }
  Child child(ImportArgs(src_, out_), base_.string(), {}, {.address_space = rlim_t{200} << 20});
  const RunResult run = child.Wait();
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: out of memory"), std::string::npos) << run.err;
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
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
    const Limits small_stack{.stack = rlim_t{1024} << 10};
    for (const auto& args :
         {std::vector<std::string>{"import", "inspect", "--input-tf-source-dir", src.string()},
          ImportArgs(src, out)}) {
      Child child(args, base_.string(), {}, small_stack);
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

}  // namespace
}  // namespace kelvane::testing
