// The one rule for links and special files in every tree an import copies: a local module's
// directory, env/ and an include sub-directory each hold the same kinds of entries, and each
// tree gets the same outcome for each kind: files and links that stay inside the source
// directory are copied, everything else is left out with one warning naming it; the platform
// import's module archive holds what the local output holds.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/kelvane_runner.hpp"
#include "tests/e2e/platform_fixture.hpp"
#include "tests/e2e/tree_snapshot.hpp"
#include "tests/e2e/unzip.hpp"
#include "tests/support/shared_data.hpp"

namespace kelvane::testing {
namespace {

namespace fs = std::filesystem;

// ShortHash("src"): the suffix of every module directory imported from a directory named src.
constexpr std::string_view kSuffix = "Xh0qcY";
constexpr std::string_view kMarker = ".kelvane-output";

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The (file, reason) of every warning that a file is not copied, in the order logged.
std::vector<std::pair<std::string, std::string>> SkipWarnings(const std::string& err) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(err);
  std::string line;
  bool in_record = false;
  while (std::getline(lines, line)) {
    if (line.find(" WARN  Skipping file that is not copied") != std::string::npos) {
      in_record = true;
      out.emplace_back();
      continue;
    }
    if (!in_record) continue;
    for (const auto& [key, field] : {std::pair{std::string("├ file: "), &out.back().first},
                                     std::pair{std::string("├ reason: "), &out.back().second}}) {
      if (const size_t at = line.find(key); at != std::string::npos) {
        *field = line.substr(at + key.size());
      }
    }
    if (line.find("└ ") != std::string::npos) in_record = false;
  }
  return out;
}

// One kind of entry, made in each tree under `name`; what it leads to is copied when `copied`
// holds the entries it gives (relative to the entry, "" for the entry itself), and otherwise
// left out with the warning `reason`.
struct Kind {
  std::string name;
  std::function<bool(const fs::path& entry, const fs::path& root)> make;
  std::map<std::string, std::string> copied;
  std::string reason;
  bool in_env = true;  // env/ is read one level deep, as files named *.tfvars
};

TEST(CopiedTreesTest, EveryTreeTakesLinksAndSpecialFilesByOneRule) {
  TempDir work;
  const fs::path root = fs::canonical(work.Path());
  const fs::path src = root / "src";
  Write(root / "outside.txt", "secret\n");
  Write(src / "main.tf", "module \"m\" {\n  source = \"./modules/m\"\n}\n");
  Write(src / "shared.txt", "region = \"shared\"\n");
  Write(src / "shared-dir" / "y.txt", "y\n");
  Write(src / "modules" / "m" / "main.tf", "variable \"v\" {\n  default = 1\n}\n");
  Write(src / "env" / "dev.tfvars", "region = \"dev\"\n");
  Write(src / "files" / "a.txt", "a\n");

  const auto link = [](std::string target) {
    return [target](const fs::path& entry, const fs::path& r) {
      std::string to = target;
      if (to.starts_with("{root}")) to = r.string() + to.substr(6);
      fs::create_symlink(to, entry);
      return true;
    };
  };
  const std::vector<Kind> kinds = {
      {"inside", link("{root}/src/shared.txt"), {{"", "region = \"shared\"\n"}}, ""},
      {"dir", link("{root}/src/shared-dir"), {{"", "<dir>"}, {"/y.txt", "y\n"}}, "", false},
      {"out",
       link("{root}/outside.txt"),
       {},
       "a symbolic link that leads out of the source "
       "directory"},
      {"dangling", link("missing"), {}, "a dangling symbolic link"},
      {"loop",
       [](const fs::path& entry, const fs::path&) {
         fs::create_symlink(entry.filename(), entry);  // itself
         return true;
       },
       {},
       "a symbolic link loop"},
      {"up", link(".."), {}, "a symbolic link loop", false},
      {"fifo",
       [](const fs::path& entry, const fs::path&) { return ::mkfifo(entry.c_str(), 0644) == 0; },
       {},
       "a FIFO"},
      {"sock",
       [](const fs::path& entry, const fs::path&) { return base::testing::MakeSocket(entry); },
       {},
       "a socket"},
      {"null",
       [](const fs::path& entry, const fs::path&) {
         return ::mknod(entry.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as root only
       },
       {},
       "a device"},
  };
  // Each tree: where it lies in the source, where its copy lands in the output, and how its
  // entries are named.
  struct Tree {
    std::string dir;
    std::string copy;
    std::string suffix;
    bool env;
  };
  const std::vector<Tree> trees = {
      {"modules/m", "modules/m." + std::string(kSuffix), "", false},
      {"env", "env", ".tfvars", true},
      {"files", "files", "", false},
  };
  std::map<std::string, std::string> want = {
      {"env", "<dir>"},
      {"env/dev.tfvars", "region = \"dev\"\n"},
      {"files", "<dir>"},
      {"files/a.txt", "a\n"},
      {"main.tf", "module \"m\" {\n  source = \"./modules/m." + std::string(kSuffix) + "\"\n}\n\n"},
      {"modules", "<dir>"},
      {"modules/m." + std::string(kSuffix), "<dir>"},
      {"modules/m." + std::string(kSuffix) + "/main.tf", "variable \"v\" {\n  default = 1\n}\n"},
  };
  std::set<std::pair<std::string, std::string>> warnings;
  for (const Tree& tree : trees) {
    for (const Kind& kind : kinds) {
      if (tree.env && !kind.in_env) continue;
      const std::string name = kind.name + tree.suffix;
      if (!kind.make(src / tree.dir / name, root)) continue;  // a device, without root
      if (kind.reason.empty()) {
        for (const auto& [below, content] : kind.copied) {
          want[tree.copy + "/" + name + below] = content;
        }
      } else {
        warnings.emplace((src / tree.dir / name).string(), kind.reason);
      }
    }
  }
  // The strategy is settled first, so that the import writes nothing into the source.
  ASSERT_EQ(RunKelvane({"import", "strategy", "generate", "--input-tf-source-dir", src.string()},
                       {.cwd = root.string()})
                .exit_code,
            0);
  const auto before = Snapshot(root);

  const RunResult run =
      RunKelvane({"import", "tessary", "--input-tf-source-dir", "src", "--local-import",
                  "--local-import-dir", "out", "--include-subdirs", "files"},
                 {.cwd = root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // One warning for each entry left out: the same entries in every tree.
  const auto logged = SkipWarnings(run.err);
  EXPECT_EQ(std::set(logged.begin(), logged.end()), warnings) << run.err;
  EXPECT_EQ(logged.size(), warnings.size()) << run.err;
  // The source and everything beside it as they were; the output holds the copies only.
  auto after = Snapshot(root);
  std::erase_if(after, [](const auto& entry) {
    return entry.first == "out" || entry.first.starts_with("out/");
  });
  EXPECT_EQ(after, before);
  auto out = Snapshot(root / "out");
  EXPECT_EQ(out.erase(std::string(kMarker)), 1u);
  EXPECT_EQ(out, want);

  // The platform import publishes the module with the very files of its local copy, and warns
  // about the same entries.
  const PlatformFixture fake_platform("tok", "proj");
  const RunResult platform =
      RunKelvane({"import", "tessary", "--tessary-name", "demo", "--input-tf-source-dir", "src",
                  "--include-subdirs", "files"},
                 fake_platform.Options(root));
  ASSERT_EQ(platform.exit_code, 0) << platform.err;
  EXPECT_EQ(SkipWarnings(platform.err), logged);
  const auto published = fake_platform.fake->State().PublishedTemplateVersions();
  ASSERT_EQ(published.size(), 1u);
  std::map<std::string, std::string> archived;
  for (const auto& [name, content] : Unzip(published.front().archive)) {
    archived[name.ends_with('/') ? name.substr(0, name.size() - 1) : name] =
        name.ends_with('/') ? "<dir>" : content;
  }
  const std::string module = "modules/m." + std::string(kSuffix) + "/";
  std::map<std::string, std::string> copied;
  for (const auto& [rel, content] : want) {
    if (rel.starts_with(module)) copied[rel.substr(module.size())] = content;
  }
  EXPECT_EQ(archived, copied);
}

}  // namespace
}  // namespace kelvane::testing
