#pragma once

// Names of the running service and the build: the user agent, the log's bound attributes and
// the `version` command read these.

#include <string>

namespace kelvane::lib {

// Records the program path (argv[0]); the entry point calls it first. Without it the path is
// read from /proc/self/cmdline.
void SetProgramPath(std::string path);
std::string ProgramPath();

// SERVICE_NAME when set and not empty, else the base name of the program path ("kelvane" when
// there is no program path at all).
std::string ServiceName();

// True when the program file's base name ends with ".test".
bool IsTestMode();

// PLATFORM_INSTALLATION_IDENTIFIER when set and not empty, else "Unknown".
std::string InstallationIdentifier();

// The version text and the build date (RFC 3339, UTC), fixed when the program is built.
std::string Version();
std::string BuildDate();

}  // namespace kelvane::lib
