/*
 * Prints completion scripts for four shells and computes the candidates those scripts ask for. A
 * script contains little logic: on each completion it calls the program again with the hidden
 * __complete command and the words typed so far, and offers the lines that come back. The
 * candidates are worked out from the live command tree at that moment, so a new command or flag
 * needs no change here and no new script.
 */
#include "cli/completion.hpp"

#include <fmt/core.h>

namespace kelvane::cli {

namespace {

// A fmt template, as are the other scripts: {0} is the program name and doubled braces come out as
// single ones. The word under the cursor goes last, even when empty, because CompletionCandidates
// takes the last word as the unfinished one. For "kelvane import in" the slice gives "import" and
// `cur` is "in". IFS is a newline so that the reply is split by lines only.
constexpr const char* kBashScript = R"SCRIPT(# bash completion for {0}
_{0}_complete() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$("${{COMP_WORDS[0]}}" __complete "${{COMP_WORDS[@]:1:COMP_CWORD-1}}" "$cur" 2>/dev/null)" -- "$cur"))
}}
complete -o default -F _{0}_complete {0}
)SCRIPT";

// The closing test covers both ways of loading: run as an autoloaded function the file calls the
// completer at once, sourced it registers it with compdef.
constexpr const char* kZshScript = R"SCRIPT(#compdef {0}
# zsh completion for {0}
_{0}() {{
    local -a candidates
    candidates=("${{(@f)$(${{words[1]}} __complete "${{(@)words[2,CURRENT-1]}}" "${{words[CURRENT]}}" 2>/dev/null)}}")
    compadd -a candidates
}}
if [ "$funcstack[1]" = "_{0}" ]; then
    _{0} "$@"
else
    compdef _{0} {0}
fi
)SCRIPT";

constexpr const char* kFishScript = R"SCRIPT(# fish completion for {0}
complete -c {0} -f -a '({0} __complete (commandline -opc)[2..-1] (commandline -ct) 2>/dev/null)'
)SCRIPT";

// The command elements include the word being typed unless it is empty, so that word is cut from
// the list before being passed on its own; otherwise it would arrive twice.
constexpr const char* kPowerShellScript = R"SCRIPT(# powershell completion for {0}
Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object {{ $_.ToString() }})
    if ($wordToComplete -ne '' -and $words.Count -gt 0) {{ $words = @($words | Select-Object -SkipLast 1) }}
    & '{0}' __complete @words $wordToComplete 2>$null | ForEach-Object {{
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }}
}}
)SCRIPT";

// Both `script` and `how_to` are fmt templates for the program name, so literal braces in them
// must be doubled. They point to string literals and can be kept without copying.
struct Shell {
  const char* name;
  const char* script;
  const char* how_to;
};

const Shell kShells[] = {
    {"bash", kBashScript,
     "To load completions in your current shell session:\n\n\tsource <({0} completion bash)\n\n"
     "To load completions for every new session, write the script to your bash-completion "
     "directory, e.g.:\n\n\t{0} completion bash > /etc/bash_completion.d/{0}\n"},
    {"zsh", kZshScript,
     "To load completions in your current shell session:\n\n\tsource <({0} completion zsh)\n\n"
     "To load completions for every new session, write the script as _{0} into a directory of "
     "your $fpath, e.g.:\n\n\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n"},
    {"fish", kFishScript,
     "To load completions in your current shell session:\n\n\t{0} completion fish | source\n\n"
     "To load completions for every new session:\n\n\t{0} completion fish > "
     "~/.config/fish/completions/{0}.fish\n"},
    {"powershell", kPowerShellScript,
     "To load completions in your current shell session:\n\n\t{0} completion powershell | "
     "Out-String | Invoke-Expression\n\nTo load completions for every new session, add the "
     "output of the above command to your powershell profile.\n"},
};

// A flag with a `no_value` text, such as a boolean, is complete without a value, so the next word
// is not its value. An unknown flag counts as taking none.
bool TakesValue(const Flag* flag) { return flag != nullptr && flag->no_value.empty(); }

}  // namespace

// The last word is the one being completed and may be empty; those before it select the command.
// For {"import", "in"} the command is "import" and its child "inspect" is offered. If the earlier
// words name no command, the root's entries are used.
std::vector<std::string> CompletionCandidates(Command& root,
                                              const std::vector<std::string>& words) {
  if (words.empty()) return {};
  const std::string& partial = words.back();
  std::vector<std::string> before(words.begin(), words.end() - 1);
  auto found = FindCommand(root, before);
  Command& cmd = found ? *found->command : root;

  // The value of a flag: leave it to the shell (file names).
  if (!before.empty() && before.back().starts_with("-") &&
      before.back().find('=') == std::string::npos) {
    // Only "--name" and a single "-n" are looked up. A group such as "-dq" gives no flag, and
    // completion goes on as if no value were due.
    const std::string& prev = before.back();
    const Flag* flag = prev.starts_with("--") ? cmd.LookupFlag(prev.substr(2))
                       : prev.size() == 2     ? cmd.LookupShorthand(prev[1])
                                              : nullptr;
    if (TakesValue(flag)) return {};
  }

  std::vector<std::string> candidates;
  if (partial.starts_with("-")) {
    auto add = [&](const std::vector<const Flag*>& flags) {
      for (const Flag* flag : flags) {
        // Compared in the long form, so "-" and "--" match every flag in the lists, while "-d"
        // matches none.
        if (("--" + flag->name).starts_with(partial)) candidates.push_back("--" + flag->name);
      }
    };
    add(cmd.LocalFlags());
    add(cmd.InheritedFlags());
    return candidates;
  }
  for (const auto& child : cmd.commands()) {
    if ((child->IsAvailable() || child->Name() == "help") && child->Name().starts_with(partial)) {
      candidates.push_back(child->Name());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

// Does nothing when the root already has a "completion" command; __complete is then not added
// either.
void AddCompletionCommands(Command& root) {
  if (root.FindChild("completion") != nullptr) return;
  const std::string program = root.Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      fmt::format("Generate the autocompletion script for {} for the specified shell.\nSee each "
                  "sub-command's help for details on how to use the generated script.\n",
                  program));
  for (const Shell& shell : kShells) {
    // The help text is formatted in two steps because {0} is the shell's name in the first and the
    // program's in the second.
    auto cmd = std::make_unique<Command>(
        shell.name, fmt::format("Generate the autocompletion script for {}", shell.name),
        fmt::format("Generate the autocompletion script for the {} shell.\n\n", shell.name) +
            fmt::format(fmt::runtime(shell.how_to), program));
    // The flag keeps a plain pointer to this value. The copy captured by `run` keeps it alive for
    // as long as the command exists.
    auto no_descriptions = std::make_shared<bool>(false);
    cmd->Flags().Bool("no-descriptions", 0, no_descriptions.get(), false,
                      "disable completion descriptions");
    cmd->args = NoArgs();
    cmd->run = [script = shell.script, program, no_descriptions](CommandRun& run) -> Result<void> {
      run.out << fmt::format(fmt::runtime(script), program);
      return {};
    };
    completion->AddCommand(std::move(cmd));
  }
  root.AddCommand(std::move(completion));

  auto complete = std::make_unique<Command>("__complete [words]", "Print completion candidates");
  complete->hidden = true;
  // The words to complete may look like flags, for example "--de", and must arrive as arguments
  // instead of being parsed as flags of this command.
  complete->disable_flag_parsing = true;
  complete->run = [](CommandRun& run) -> Result<void> {
    // Starts from the root, since the words describe a whole command line. One candidate goes on
    // each line, as the scripts expect.
    for (const auto& candidate : CompletionCandidates(run.command.Root(), run.args)) {
      run.out << candidate << "\n";
    }
    return {};
  };
  root.AddCommand(std::move(complete));
}

}  // namespace kelvane::cli
