// The fake-platform program (path in FAKE_PLATFORM_BIN): it prints its base URL, serves until
// SIGTERM and then writes the journal and the state.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/testing_util.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::fakes {
namespace {

// The program running as a child, its standard output and error read through pipes.
class Child {
 public:
  // Starts the program with `args`. A set-up problem is recorded with ADD_FAILURE, because gtest's
  // fatal assertions cannot be used in a constructor; pid_ then stays -1 and the destructor has no
  // process to end.
  explicit Child(std::vector<std::string> args) {
    const char* bin = std::getenv("FAKE_PLATFORM_BIN");
    if (bin == nullptr) {
      ADD_FAILURE() << "FAKE_PLATFORM_BIN is not set";
      return;
    }
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // By convention the first argument is the program's own path; execv below also takes the path
    // from there.
    args.insert(args.begin(), bin);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The write ends live on as descriptors 1 and 2, so the program needs none of the four
      // originals.
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      // execv wants writable char pointers and a null pointer at the end. They point into `args`,
      // which the child process has as its own copy after the fork.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends above. If it kept them, the pipes would not report
    // their end when the program exits, and ReadRest would sit out its full time limit.
    out_ = out[0];
    err_ = err[0];
  }
  // A copy would kill the same process and close the same descriptors a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // A negative status_ means that Wait has not run, as when an ASSERT leaves the test early. The
    // server is then killed and reaped. After Wait the process id may belong to another process
    // and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // One line of standard output, without its line break ("" at the end or after 10 s).
  std::string ReadLine() {
    std::string line;
    // Reads one byte at a time so that nothing behind the line break is taken from the pipe and
    // ReadOut can still return it. The 10 s limit holds for each byte, not for the line.
    char c = 0;
    while (WaitReadable(out_) && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Everything left on standard output or error.
  std::string ReadOut() { return ReadRest(out_); }
  // May be called after Wait, because a pipe keeps its content when the writer exits. That order
  // needs output small enough for the pipe's buffer, or the program would block while writing and
  // not exit.
  std::string ReadErr() { return ReadRest(err_); }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    // An unhandled SIGTERM would give 128 + 15 = 143, so a test that expects 0 after Signal also
    // shows that the program handled it. 127 means that execv failed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  static bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Both a timeout (0) and an error (-1) count as not readable. A closed write end makes poll
    // return at once, and the read that follows then reports the end with 0.
    return ::poll(&p, 1, 10'000) > 0;
  }
  static std::string ReadRest(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while (WaitReadable(fd) && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(FakePlatformProgramTest, PrintsItsAddressServesAndDumpsTheJournalOnSigterm) {
  const kelvane::base::testing::TempDir tmp;
  const std::string dump = tmp.Path("dump.json");
  // Uses both option forms, "--name value" and "--name=value", in one call.
  Child child({"--token", "t0k", "--project=p1", "--state-dump", dump});
  // The server is listening by the time this line is printed, so the client can connect without
  // retries.
  const std::string url = child.ReadLine();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  httplib::Client client(url);
  auto answer =
      client.Get("/brelto/api/v1/tessarys?orgId=p1&name=x", {{"Authorization", "Bearer t0k"}});
  ASSERT_TRUE(answer);
  // The token and the project are right; the 404 comes from the state, which holds no tessary
  // named x.
  EXPECT_EQ(answer->status, 404);

  child.Signal(SIGTERM);
  // The dump is written after the signal, so the file may be read only once the program has
  // exited.
  EXPECT_EQ(child.Wait(), 0);
  const nlohmann::json written =
      nlohmann::json::parse(kelvane::testing::ReadFileBytes(dump), nullptr, false);
  ASSERT_EQ(written["journal"].size(), 1u);
  EXPECT_EQ(written["journal"][0]["operation"], "GetTessarys");
  EXPECT_EQ(written["journal"][0]["status"], 404);
  // The token reached the journal in the Authorization header; the search covers the whole dump,
  // so it must not show up anywhere else either.
  EXPECT_EQ(written.dump().find("t0k"), std::string::npos);
  EXPECT_TRUE(written["state"]["tessarys"].is_array());
}

TEST(FakePlatformProgramTest, MakesAndTellsATokenWhenNoneIsGiven) {
  Child child({"--port", "0"});
  const std::string url = child.ReadLine();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // SIGINT here and SIGTERM in the test above cover both signals that end the program.
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 0);
  const std::string err = child.ReadErr();
  const std::string told = "fake-platform: bearer token ";
  const size_t at = err.find(told);
  ASSERT_NE(at, std::string::npos) << err;
  // The token runs from the end of `told` to the line break. With `at` 0, 28 characters in `told`
  // and the break at 60, the length is 60 - 0 - 28 = 32.
  const std::string token = err.substr(at + told.size(), err.find('\n', at) - at - told.size());
  EXPECT_EQ(token.size(), 32u) << err;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << err;
}

TEST(FakePlatformProgramTest, HelpTellsTheOptionsAndTheFailureScripting) {
  for (const char* flag : {"--help", "-h"}) {
    // The flag stands between a valid option and an unknown one: "--port 1" is parsed but no
    // server starts, and "--verbose" is not reached.
    Child child({"--port", "1", flag, "--verbose"});
    const std::string out = child.ReadOut();
    EXPECT_EQ(child.Wait(), 0) << flag;
    EXPECT_TRUE(out.starts_with("usage: fake-platform [--port N]")) << out;
    for (const char* told : {"--token T", "--project P", "--state-dump FILE", "--template SOURCE",
                             "--fail OPERATION[,FIELD]...", "status=N", "body=TEXT", "times=N",
                             "delay=MS", "drop", "--help"}) {
      EXPECT_NE(out.find(told), std::string::npos) << flag << " does not tell " << told;
    }
    // Help returns before the platform starts, so no random token is told.
    EXPECT_EQ(child.ReadErr(), "") << flag;
  }
}

TEST(FakePlatformProgramTest, ScriptsTheFailuresItIsGivenInOrder) {
  // The second failure carries a comma and an "=" inside its body and has other fields before it,
  // which shows that body takes the rest of the argument.
  Child child({"--token", "t0k", "--project", "p1", "--fail", "GetTessarys,status=503,times=2",
               "--fail", R"(GetTessarys,times=1,status=418,body={"message":"a,b=c"})"});
  const std::string url = child.ReadLine();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  httplib::Client client(url);
  std::vector<std::pair<int, std::string>> answers;
  for (int i = 0; i < 4; ++i) {
    auto answer =
        client.Get("/brelto/api/v1/tessarys?orgId=p1&name=x", {{"Authorization", "Bearer t0k"}});
    ASSERT_TRUE(answer);
    // The body is compared for the 418 alone, the one answer whose body this test scripts.
    answers.emplace_back(answer->status, answer->status == 418 ? answer->body : "");
  }
  // Two calls use up the first failure and one the second; the fourth finds the queue empty and is
  // served, with 404 for the unknown name.
  EXPECT_EQ(answers, (std::vector<std::pair<int, std::string>>{
                         {503, ""}, {503, ""}, {418, R"({"message":"a,b=c"})"}, {404, ""}}));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(FakePlatformProgramTest, RefusesBadArgumentsWithStatus1) {
  struct Case {
    std::vector<std::string> args;
    // Compared as a prefix, because some errors go on with the usage text.
    std::string want;  // the start of standard error
  };
  for (const Case& c : {
           Case{{"--verbose"}, "Error: unknown argument --verbose\nusage: fake-platform"},
           Case{{"--port", "70000"}, "Error: invalid port 70000"},
           Case{{"--port"}, "Error: --port needs a value"},
           Case{{"--project="}, "Error: --project must not be empty"},
           Case{{"--fail", "GetTessarys"}, "Error: --fail GetTessarys needs status, drop or delay"},
           Case{{"--fail", ",status=500"}, "Error: --fail ,status=500 names no operation"},
           Case{{"--fail", "GetTessarys,status=99"},
                "Error: --fail GetTessarys,status=99: invalid field status=99"},
           Case{{"--fail", "GetTessarys,drop,times=0"},
                "Error: --fail GetTessarys,drop,times=0: invalid field times=0"},
           Case{{"--fail", "GetTessarys,drop=1"},
                "Error: --fail GetTessarys,drop=1: invalid field drop=1"},
           Case{{"--fail", "Nothing,drop"}, "Error: the fake platform serves no operation Nothing"},
       }) {
    // The case "Nothing,drop" gets through the parsing and is refused by Script, after the server
    // has started; the others fail in ParseArgs.
    Child child(c.args);
    EXPECT_EQ(child.Wait(), 1) << c.args.back();
    const std::string err = child.ReadErr();
    EXPECT_TRUE(err.starts_with(c.want)) << err;
    // The URL is printed after all set-up has succeeded, so a failed run leaves standard output
    // empty.
    EXPECT_EQ(child.ReadOut(), "") << c.args.back();
  }
}

}  // namespace
}  // namespace kelvane::fakes
