#pragma once

// A small command tree with the conventions users know from Go command-line tools:
//  - commands are found by their words anywhere among the arguments, flags may come before or
//    after them ("kelvane --debug import inspect" = "kelvane import inspect --debug");
//  - persistent flags of a command apply to all its descendants;
//  - "--name=value", "--name value", "-n value", "-nvalue", "-abc" for boolean shorthands, "--"
//    ends the flags; a deprecated flag prints "Flag --NAME has been deprecated, TEXT";
//  - every command has -h/--help; a command without a run function prints its help;
//  - a command's example text is shown under "Examples:" in its help and usage;
//  - a required flag missing from the command line fails the command, after the pre-run and
//    before its run, with `required flag(s) "a", "b" not set` (names sorted);
//  - a failing command prints "Error: TEXT" (TEXT with its control characters escaped,
//    Error::DisplayText) and its usage (unless silence_usage) on the error stream; Execute
//    returns the error so the entry point can log it and exit with status 1.
//
// Adding a command (e.g. under "import"):
//
//   auto cmd = std::make_unique<Command>("inspect", "Inspect a Terraform configuration");
//   cmd->Flags().String("source-dir", 's', &opts->source_dir, ".", "directory to read");
//   cmd->run = [opts](CommandRun& run) -> Result<void> { ...; run.out << report; return {}; };
//   parent.AddCommand(std::move(cmd));

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::cli {

class Command;

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  std::string type;          // "bool", "string", "int", "stringSlice"
  std::string default_text;  // the value text before parsing
  std::string no_value;      // value when given without one ("true" for booleans)
  bool hidden = false;
  bool required = false;   // must be given on the command line
  std::string deprecated;  // non-empty: deprecated with this notice
  bool changed = false;    // given on the command line
  std::function<Result<void>(const std::string&)> set;
  std::function<std::string()> value_text;  // the current value as text

  Flag& Hide() {
    hidden = true;
    return *this;
  }
  Flag& Require() {
    required = true;
    return *this;
  }
  Flag& Deprecate(std::string notice) {
    deprecated = std::move(notice);
    return *this;
  }
  // "-d, --debug" or "--url", as error messages name the flag.
  std::string DisplayName() const;
};

class FlagSet {
 public:
  Flag& Bool(std::string name, char shorthand, bool* target, bool value, std::string usage);
  Flag& String(std::string name, char shorthand, std::string* target, std::string value,
               std::string usage);
  Flag& Int(std::string name, char shorthand, long long* target, long long value,
            std::string usage);
  // Comma-separated values; repeating the flag appends (the first use replaces the default).
  Flag& StringSlice(std::string name, char shorthand, std::vector<std::string>* target,
                    std::vector<std::string> value, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }

 private:
  Flag& Add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// What a command's run (and the pre-run) receives.
struct CommandRun {
  const Context& ctx;
  Command& command;
  std::vector<std::string> args;  // positional arguments
  std::ostream& out;              // standard output
  std::ostream& err;              // standard error
};

using RunFunc = std::function<Result<void>(CommandRun&)>;
using ArgsValidator = std::function<Result<void>(const Command&, const std::vector<std::string>&)>;

// Validators for positional arguments.
ArgsValidator NoArgs();
ArgsValidator ExactArgs(int n);
ArgsValidator MaximumNArgs(int n);
ArgsValidator MinimumNArgs(int n);
// Refuses any positional argument, naming each and saying what to use `instead`:
// `unexpected argument "../b": "kelvane import inspect" takes no positional arguments; name
// the source directory with --input-tf-source-dir`. For commands whose options name all they
// work on, so that a word meant as one of them is never silently dropped.
ArgsValidator NoPositionalArgs(std::string instead);

class Command {
 public:
  // `use` is "name [args]": its first word is the command's name.
  explicit Command(std::string use, std::string short_text = "", std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string short_text;
  std::string long_text;
  std::string example;  // shown as given under "Examples:"
  bool hidden = false;
  bool silence_usage = false;         // a failure prints "Error: …" only, not the usage
  bool disable_flag_parsing = false;  // every argument is positional
  RunFunc run;                        // none: the command prints its help
  RunFunc persistent_pre_run;         // runs before this command and every descendant
  ArgsValidator args;                 // none: any arguments (group commands: unknown command check)

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }

  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* parent() const { return parent_; }
  Command& Root();
  Command* FindChild(std::string_view name) const;

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool IsAvailable() const;

  // Every flag that applies here: local, own persistent, inherited persistent.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  std::vector<const Flag*> LocalFlags() const;      // local and own persistent, sorted
  std::vector<const Flag*> InheritedFlags() const;  // ancestors' persistent, sorted

  // Fails with `required flag(s) "a", "b" not set` when a required flag that applies here was
  // not given on the command line.
  Result<void> ValidateRequiredFlags() const;

  std::string UsageText() const;
  std::string HelpText() const;

  // Functions run once after parsing and before any pre-run (the settings step).
  std::vector<std::function<void()>> initializers;

 private:
  std::string use_storage_;
  Command* parent_ = nullptr;
  FlagSet local_;
  FlagSet persistent_;
  std::vector<std::unique_ptr<Command>> children_;
};

// Runs the command tree over `args` (without the program name). Prints help, errors and usage as
// described above; returns the failure, if any, for the caller to log.
Result<void> Execute(Command& root, const Context& ctx, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);

// The command that `args` name (flags and their values skipped) and the remaining arguments.
struct FoundCommand {
  Command* command;
  std::vector<std::string> args;
};
Result<FoundCommand> FindCommand(Command& root, const std::vector<std::string>& args);

// Parses flags for `command`; returns the positional arguments. Deprecation notices go to `err`.
// A help request is reported by setting *help.
Result<std::vector<std::string>> ParseFlags(Command& command, const std::vector<std::string>& args,
                                            std::ostream& err, bool* help);

// The error text of an unknown command word, with suggestions of similar names.
std::string UnknownCommandText(const Command& command, const std::string& word);

}  // namespace kelvane::cli
