#pragma once

#include "cli/command.hpp"

namespace kelvane::cli {

// Adds `completion` (bash, zsh, fish, powershell: each prints a script for that shell) and the
// hidden `__complete` command the scripts call back into. Does nothing when already added.
void AddCompletionCommands(Command& root);

// Candidates for the last word of `words` (the words after the program name), one per line.
std::vector<std::string> CompletionCandidates(Command& root, const std::vector<std::string>& words);

}  // namespace kelvane::cli
