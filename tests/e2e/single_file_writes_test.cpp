// The single files a user names: the strategy file of `import strategy generate
// --output-strategy-file` and the metadata file of `import tessary --metadata-output-file`.
// A device, a FIFO or (for the metadata file) a link to one is written into and stays what it
// was; /dev/full fails with its error; an existing regular file is replaced whole and keeps its
// mode and owner, while a hard link to it keeps the old content. Each case asserts the exit
// status, the message and the whole tree before and after.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/platform_fixture.hpp"
#include "tests/e2e/tree_snapshot.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "tok-single-file-writes";
constexpr const char* kProject = "proj-single";
// The owner a root test gives a file that is not its own.
constexpr uid_t kOtherUid = 54321;
constexpr gid_t kOtherGid = 54322;

// What is at `path`, links not followed: "file 0600 54321:54322", "char 1:3", "fifo", "link".
std::string KindOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) {
    return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  }
  if (S_ISREG(st.st_mode)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::string("file ") + mode + " " + std::to_string(st.st_uid) + ":" +
           std::to_string(st.st_gid);
  }
  return "other";
}

// A copy of /dev/null (minor 3) or /dev/full (minor 7) at `path`: the same device under a name
// of the test's own, so that a fault could only ever replace that copy, never the system's.
// Empty, and the case skipped, where this process may not make device nodes (not root).
std::optional<fs::path> Device(const fs::path& path, unsigned minor_number) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor_number)) == 0) return path;
  return std::nullopt;
}

// A link `null-link` to a copy of /dev/null made by Device, both below `work`.
std::optional<fs::path> LinkToDevice(const fs::path& work) {
  const auto device = Device(work / "null", 3);
  if (!device) return std::nullopt;
  fs::create_symlink(*device, work / "null-link");
  return work / "null-link";
}

// Everything waiting in the FIFO `fd` (opened non-blocking before the run, so that the run's
// writer finds a reader and the test never waits on one). What the runs write fits into the
// pipe's buffer.
std::string DrainFifo(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// What a case prepares at its target and what it expects.
struct Case {
  std::string name;
  // Makes the target below `work` and returns its path; empty to skip the case here.
  std::function<std::optional<fs::path>(const fs::path& work)> prepare;
  int exit_code;
  std::string message;         // on the error stream, "{target}" standing for the target's path
  std::string kind_after;      // KindOf the target after the run; "{before}": as before it
  bool fifo_reader = false;    // the target is a FIFO whose reader must receive the bytes
  bool replaced_file = false;  // the target is a regular file that takes the new content
};

std::string WithTarget(std::string text, const fs::path& target) {
  for (size_t at = text.find("{target}"); at != std::string::npos; at = text.find("{target}", at)) {
    text.replace(at, 8, target.string());
    at += target.string().size();
  }
  return text;
}

// A regular file with old content, the given mode and (as root) another user's owner and
// group, with a hard link `hard-link` beside it.
std::optional<fs::path> OldFile(const fs::path& path, mode_t mode, bool other_owner) {
  if (other_owner && ::geteuid() != 0) return std::nullopt;
  std::ofstream(path) << "old content";
  fs::create_hard_link(path, path.parent_path() / "hard-link");
  if (other_owner && ::chown(path.c_str(), kOtherUid, kOtherGid) != 0) return std::nullopt;
  ::chmod(path.c_str(), mode);
  return path;
}

std::vector<Case> TargetCases() {
  return {
      {"a device", [](const fs::path& work) { return Device(work / "null", 3); }, 0, "",
       "{before}"},
      {"a full device", [](const fs::path& work) { return Device(work / "full", 7); }, 1,
       "write {target}: no space left on device", "{before}"},
      {"a FIFO",
       [](const fs::path& work) -> std::optional<fs::path> {
         if (::mkfifo((work / "fifo").c_str(), 0644) != 0) return std::nullopt;
         return work / "fifo";
       },
       0, "", "fifo",
       /*fifo_reader=*/true},
      {"a 0600 file", [](const fs::path& work) { return OldFile(work / "file.json", 0600, false); },
       0, "", "{before}", false,
       /*replaced_file=*/true},
      {"a 0640 file of another user",
       [](const fs::path& work) { return OldFile(work / "file.json", 0640, true); }, 0, "",
       "{before}", false,
       /*replaced_file=*/true},
  };
}

// Runs `run` for each case in a fresh directory `work` holding `source`'s copy and the target,
// and checks what every case shares: the status, the message, the target's kind, the bytes a
// FIFO's reader got, and that nothing in the tree changed but a replaced file's content.
// `expected` gives the bytes the target should receive, from the run's result.
void RunCases(const std::vector<Case>& cases, const std::function<void(fs::path&)>& setup,
              const std::function<RunResult(const fs::path& work, const fs::path& target)>& run,
              const std::function<std::string(const RunResult&)>& expected,
              const std::string& failure_prefix, const std::string& failure_where) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path work = dir.Path();
    setup(work);
    const std::optional<fs::path> target = c.prepare(work);
    if (!target) {
      std::cerr << "skipped here: " << c.name << "\n";
      continue;
    }
    const std::string kind_before = KindOf(*target);
    const auto before = Snapshot(work);
    int reader = -1;
    if (c.fifo_reader) reader = ::open(target->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    const RunResult result = run(work, *target);
    const std::string received = reader >= 0 ? DrainFifo(reader) : "";
    if (reader >= 0) ::close(reader);

    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (!c.message.empty()) {
      const std::string message = WithTarget(failure_prefix + c.message, *target);
      EXPECT_NE(result.err.find(message), std::string::npos)
          << "expected " << failure_where << ": " << message << "\n"
          << result.err;
    }
    EXPECT_EQ(KindOf(*target), c.kind_after == "{before}" ? kind_before : c.kind_after);
    auto after = Snapshot(work);
    if (c.fifo_reader) {
      EXPECT_EQ(received, expected(result));
    }
    if (c.replaced_file) {
      const std::string rel = target->lexically_relative(work).string();
      EXPECT_EQ(after[rel], expected(result));
      EXPECT_EQ(after["hard-link"], "old content");  // the old file, still linked there
      after[rel] = before.at(rel);
    }
    EXPECT_EQ(after, before);
  }
}

// The system's own devices and links, which no case ever names (each works on copies in its
// scratch directory), are what they were.
void ExpectSystemDevicesIntact() {
  EXPECT_EQ(KindOf("/dev/null"), "char 1:3");
  EXPECT_EQ(KindOf("/dev/full"), "char 1:7");
  EXPECT_EQ(KindOf("/dev/stdout"), "link");
}

const fs::path kFixtures = fs::path(KELVANE_SOURCE_DIR) / "tests" / "e2e" / "fixtures";

TEST(SingleFileWritesE2ETest, TheGeneratedStrategyIsWrittenIntoWhatTheUserNamed) {
  const auto setup = [](fs::path& work) {
    fs::copy(kFixtures / "tessary_local", work / "src", fs::copy_options::recursive);
  };
  const auto run = [](const fs::path& work, const fs::path& target) {
    return RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", "src",
                       "--output-strategy-file", target.string()},
                      {.cwd = work.string()});
  };
  // The strategy printed, without the line break the command adds.
  const auto strategy = [](const RunResult& result) {
    std::string text = result.out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  std::vector<Case> cases = TargetCases();
  // The command wraps the strategy writer's own "failed to write" in its own.
  for (Case& c : cases) {
    if (c.name == "a full device")
      c.message = "failed to write import strategy file {target}: " + c.message;
  }
  // A link as the strategy file is refused, wherever it leads (cc039da): never followed, never
  // replaced.
  cases.push_back({"a link to a device", LinkToDevice, 1,
                   "refusing to write the import strategy file {target}: it is a symbolic link",
                   "link"});
  RunCases(cases, setup, run, strategy,
           "Error: failed to write import strategy file {target}: ", "error line");
  ExpectSystemDevicesIntact();

  // What the devices and the FIFO received is what the default path gets.
  TempDir dir;
  fs::path work = dir.Path();
  setup(work);
  const RunResult plain = RunKelvane(
      {"import", "strategy", "generate", "--input-tf-source-dir", "src"}, {.cwd = work.string()});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(ReadFileBytes(work / "src" / ".varnex" / "import-strategy.json") + "\n", plain.out);
}

// A copy of the example configuration with its strategy file in place, so that the import
// itself writes nothing into the source.
void WebshopSource(fs::path& work) {
  fs::copy(fs::path(KELVANE_SOURCE_DIR) / "examples" / "webshop", work / "webshop",
           fs::copy_options::recursive);
  const RunResult generated =
      RunKelvane({"import", "strategy", "generate"}, {.cwd = (work / "webshop").string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
}

TEST(SingleFileWritesE2ETest, TheMetadataIsWrittenIntoWhatTheUserNamed) {
  // The platform import against the fake platform, with its metadata written into the target.
  PlatformFixture p(kToken, kProject);
  p.OfferVpcTemplate();
  const auto run = [&p](const fs::path& work, const fs::path& target) {
    return RunKelvane({"import", "tessary", "--tessary-name", "webshop", "--metadata-output-file",
                       target.string()},
                      p.Options(work / "webshop"));
  };
  // The metadata of the run: the Tessary it imported into, as the fake platform names the first
  // one (every case imports into the same Tessary again).
  const auto metadata = [](const RunResult&) {
    return std::string(
        "{\n  \"tessaryId\": \"tessary-1\",\n  \"tessaryName\": \"webshop\",\n  "
        "\"topologyId\": \"topology-1\"\n}");
  };
  std::vector<Case> cases = TargetCases();
  // The metadata file follows links (as before): through one to a device it writes into the
  // device, and the link stays.
  cases.push_back({"a link to a device", LinkToDevice, 0, "", "link"});
  // A failure to save is only a warning: the import succeeded.
  for (Case& c : cases) {
    if (c.name == "a full device") c.exit_code = 0;
  }
  RunCases(cases, WebshopSource, run, metadata,
           "failed to write metadata to file {target}: ", "warning");
  ExpectSystemDevicesIntact();

  // /dev/stdout when the standard output is a pipe: the metadata is printed, nothing else is,
  // and the link stays. A link of the scratch directory's own that leads where /dev/stdout
  // does (/proc/self/fd/1) stands in for it, so that a fault could only ever replace that
  // link, never the system's /dev/stdout.
  TempDir dir;
  fs::path work = dir.Path();
  WebshopSource(work);
  fs::create_symlink("/proc/self/fd/1", work / "stdout");
  const auto before = Snapshot(work);
  const RunResult printed = run(work, work / "stdout");
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_EQ(printed.out, metadata(printed)) << printed.err;
  EXPECT_EQ(Snapshot(work), before);
  EXPECT_EQ(KindOf(work / "stdout"), "link");
  ExpectSystemDevicesIntact();
}

}  // namespace
}  // namespace kelvane::testing
