// A list answer costs the memory of what it holds, not of what its JSON could describe: a list is
// read element by element, so that one failing on its first element never makes the others. The
// reading runs in a child process under an address-space ceiling far below the size of all the
// records its JSON names (bench_client_codec measures the peak per element).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/dunmor/model_custom_resource_template.hpp"
#include "client/runtime/codec.hpp"

namespace kelvane::client::dunmor {
namespace {

// The address space the process holds now, in bytes (0 when it cannot be told).
size_t AddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmSize:") {
      size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

TEST(DunmorListMemoryTest, AListFailingOnItsFirstElementStaysUnderAMemoryCeiling) {
  constexpr size_t kElements = 1'000'000;
  constexpr size_t kCeiling = size_t{256} << 20;  // beyond what the process holds already
  // Every element read at once would need four times the ceiling and more.
  static_assert(sizeof(CustomResourceTemplate) * kElements > 4 * kCeiling);
  std::string json = "[1";  // a number where a template belongs, then 3 MB of empty objects
  for (size_t i = 0; i < kElements; ++i) json += ",{}";
  json += "]";
  const size_t held = AddressSpace();
  ASSERT_GT(held, 0u);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit limit { held + kCeiling, held + kCeiling };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::vector<CustomResourceTemplate> templates;
    const auto read = runtime::UnmarshalValue(json, templates);
    const bool as_expected =
        !read.has_value() &&
        read.error().What() ==
            "json: cannot unmarshal number into value of type CustomResourceTemplate" &&
        templates.size() == 1;
    ::_exit(as_expected ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the reading ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another outcome, 3: no ceiling";
}

}  // namespace
}  // namespace kelvane::client::dunmor
