/*
 * Answers what the process is called and which build it is, from the environment, the recorded
 * program path and build constants. The path sits in one mutex-guarded state, which ServiceName
 * and IsTestMode reach through ProgramPath.
 */
#include "lib/constants.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/build_info.hpp"
#include "base/paths.hpp"

namespace kelvane::lib {

namespace {

struct ProgramState {
  std::mutex mutex;
  std::optional<std::string> path;
};

ProgramState& State() {
  static ProgramState* state = new ProgramState();
  return *state;
}

std::string ReadOwnCommandName() {
  // Arguments in this file are separated by NUL, so reading up to the first one yields argv[0]; if
  // the file cannot be opened the result is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return first;
}

std::string NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

void SetProgramPath(std::string path) {
  std::lock_guard lock(State().mutex);
  State().path = std::move(path);
}

std::string ProgramPath() {
  std::lock_guard lock(State().mutex);
  // An empty result is stored too, so the file is read at most once.
  if (!State().path) State().path = ReadOwnCommandName();
  return *State().path;
}

std::string ServiceName() {
  if (std::string name = NonEmptyEnv("SERVICE_NAME"); !name.empty()) return name;
  const std::string path = ProgramPath();
  if (path.empty()) return "kelvane";
  return base::paths::Base(path);
}

bool IsTestMode() { return base::paths::Base(ProgramPath()).ends_with(".test"); }

std::string InstallationIdentifier() {
  std::string id = NonEmptyEnv("PLATFORM_INSTALLATION_IDENTIFIER");
  return id.empty() ? "Unknown" : id;
}

std::string Version() { return base::kBuildVersion; }
std::string BuildDate() { return base::kBuildDate; }

}  // namespace kelvane::lib
