#pragma once

// Test helpers of the parser: a temporary directory tree removed at the end of the test, and
// privilege dropping for tests of unreadable directories when the tests run as root.

#include <unistd.h>

#include <cstdlib>

#include "base/testing_util.hpp"

namespace kelvane::parser::testing {

using base::testing::TempDir;

// Drops root privileges in a forked child so that permission bits take effect; a no-op for
// other users.
inline void DropPrivilegesIfRoot() {
  if (::geteuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
  }
}

}  // namespace kelvane::parser::testing
