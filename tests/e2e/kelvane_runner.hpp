#pragma once

// Runs the built kelvane binary (path in KELVANE_BIN) as a child process and captures what it
// prints. Shared by every end-to-end test:
//
//   auto run = kelvane::testing::RunKelvane({"version"});
//   EXPECT_EQ(run.exit_code, 0);
//   EXPECT_EQ(run.out, "0.11.9");
//
// The child gets the test's environment without the settings variables (URL, TOKEN, PROJECT,
// VERBOSE, the VARNEX_ ones, SERVICE_NAME) and with HOME set to an empty temporary directory, so
// the developer's own settings never leak in; RunOptions adds or removes variables.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing_util.hpp"

extern char** environ;

namespace kelvane::testing {

struct RunOptions {
  std::map<std::string, std::string> env = {};  // set (overrides the inherited value)
  std::vector<std::string> unset = {};          // removed from the inherited environment
  std::string cwd = {};                         // empty: the test's working directory
  std::optional<std::string> home = {};         // HOME; default: a fresh empty directory
  bool close_stdout = false;                    // start the child with standard output closed
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

inline std::string KelvaneBinary() {
  const char* bin = std::getenv("KELVANE_BIN");
  return bin == nullptr ? std::string() : std::string(bin);
}

// A temporary directory removed when the object goes away.
using base::testing::TempDir;

inline std::vector<std::string> ChildEnvironment(const RunOptions& options,
                                                 const std::string& home) {
  static const std::vector<std::string> kScrubbed = {"URL",
                                                     "TOKEN",
                                                     "PROJECT",
                                                     "VERBOSE",
                                                     "SERVICE_NAME",
                                                     "VARNEX_BASE_URL",
                                                     "VARNEX_URL",
                                                     "VARNEX_TOKEN",
                                                     "VARNEX_PAT",
                                                     "VARNEX_PROJECT_ID",
                                                     "VARNEX_PROJECT",
                                                     "HOME"};
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : kScrubbed) vars.erase(name);
  for (const auto& name : options.unset) vars.erase(name);
  vars["HOME"] = home;
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Reads both pipes to their end without blocking on either.
inline void DrainPipes(int out_fd, int err_fd, RunResult& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
}

// Runs `binary` (a path) with `args` as RunKelvane runs the kelvane binary.
inline RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  RunResult result;
  TempDir default_home;
  const std::vector<std::string> env =
      ChildEnvironment(options, options.home.value_or(default_home.Path()));
  std::vector<char*> env_ptrs;
  for (const auto& e : env) env_ptrs.push_back(const_cast<char*>(e.c_str()));
  env_ptrs.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    if (options.close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), argv.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  DrainPipes(out_pipe[0], err_pipe[0], result);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline RunResult RunKelvane(const std::vector<std::string>& args, const RunOptions& options = {}) {
  const std::string binary = KelvaneBinary();
  if (binary.empty()) {
    ADD_FAILURE() << "KELVANE_BIN is not set";
    return RunResult{};
  }
  return RunProgram(binary, args, options);
}

}  // namespace kelvane::testing
