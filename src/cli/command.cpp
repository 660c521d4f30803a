/*
 * Runs a command line against a tree of commands: Execute completes the tree with help,
 * FindCommand walks down it by the words of the arguments, and RunCommand parses the flags, checks
 * the arguments and calls the command. Flags are bound to variables of the caller: parsing writes
 * through the pointers given at registration, so those variables must outlive the flags. A command
 * sees its own flags and the persistent ones of its ancestors, and the nearest flag of a name wins
 * in parsing, in help and in the check for required flags.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/core.h>

#include "base/strings.hpp"

namespace kelvane::cli {

namespace {

// Least width of the name column in a usage text: a five-letter name is followed by 11 - 5 blanks
// and one more as separator.
constexpr size_t kMinNamePadding = 11;

// The spellings are matched exactly, so another mix of case, such as "tRUE", is an error.
Result<bool> ParseBool(const std::string& text) {
  static const std::set<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.contains(text)) return true;
  if (kFalse.contains(text)) return false;
  return Fail("strconv.ParseBool: parsing {}: invalid syntax", base::Quote(text));
}

// Reads decimal, or hexadecimal after 0x: "-0x1F" loses its sign, then its prefix, reads 1F as 31
// and gives -31. Errors quote the whole text, sign and prefix included.
Result<long long> ParseInt(const std::string& text) {
  long long value = 0;
  std::string_view digits = text;
  int base = 10;
  bool negative = false;
  // from_chars takes neither a leading plus nor a 0x prefix, so both are removed before it runs.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops at the first character it cannot use and still reports success, so "12k" is
  // caught only by comparing end with the end of the text.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    const char* why =
        ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return Fail("strconv.ParseInt: parsing {}: {}", base::Quote(text), why);
  }
  return negative ? -value : value;
}

// The values a and b give "[a,b]"; no values give "[]", which IsZeroDefault compares with.
std::string SliceText(const std::vector<std::string>& values) {
  return "[" + base::JoinStrings(values, ",") + "]";
}

// Tells whether a default is too plain to print in the help. The texts compared here are the ones
// the value_text functions below produce, so the two must change together.
bool IsZeroDefault(const Flag& flag) {
  const std::string& d = flag.default_text;
  if (flag.type == "bool") return d == "false";
  if (flag.type == "int") return d == "0";
  if (flag.type == "stringSlice") return d == "[]";
  return d.empty();
}

// The placeholder printed after a flag's name; a bool has none because it can stand without a
// value.
std::string VarName(const Flag& flag) {
  if (flag.type == "bool") return "";
  if (flag.type == "stringSlice") return "strings";
  return flag.type;
}

// The flag table of a help text: one line a flag, usages aligned three blanks after the widest.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  // Two passes are needed: the column of the usages is known only after the widest left part has
  // been seen.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t widest = 0;
  for (const Flag* flag : flags) {
    if (flag->hidden) continue;
    // The six blanks of the second form take the place of "  -x, ", so long names line up with or
    // without a shorthand.
    std::string left = flag->shorthand != 0
                           ? fmt::format("  -{}, --{}", flag->shorthand, flag->name)
                           : fmt::format("      --{}", flag->name);
    if (std::string var = VarName(*flag); !var.empty()) left += " " + var;
    std::string right = flag->usage;
    if (!IsZeroDefault(*flag)) {
      right += flag->type == "string"
                   ? fmt::format(" (default {})", base::Quote(flag->default_text))
                   : fmt::format(" (default {})", flag->default_text);
    }
    if (!flag->deprecated.empty()) right += fmt::format(" (DEPRECATED: {})", flag->deprecated);
    widest = std::max(widest, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (const auto& [left, right] : lines) {
    // With "  -o, --output string" (21 wide) as the widest, "  -h, --help" (12 wide) gets 21 - 12
    // + 3 = 12 blanks.
    out += left + std::string(widest - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

// FlagUsages ends its last line with a newline, which UsageText must drop because it writes its
// own blank line before each section.
std::string TrimTrailingSpace(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

void SortFlags(std::vector<const Flag*>& flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
}

}  // namespace

std::string Flag::DisplayName() const {
  if (shorthand != 0) return fmt::format("-{}, --{}", shorthand, name);
  return "--" + name;
}

// Reads the default back through value_text, so a caller must have stored it in the target first.
// The returned reference stays good as more flags are added, since each flag has its own heap
// allocation. Names are not checked for duplicates.
Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  flag->default_text = flag->value_text();
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool* target, bool value, std::string usage) {
  *target = value;
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->type = "bool";
  // A non-empty no_value lets the flag stand alone: "--name" then means "--name=true", and the
  // word after it is not taken as its value.
  flag->no_value = "true";
  flag->set = [target](const std::string& text) -> Result<void> {
    KELVANE_TRY(*target, ParseBool(text));
    return {};
  };
  flag->value_text = [target] { return std::string(*target ? "true" : "false"); };
  return Add(std::move(flag));
}

Flag& FlagSet::String(std::string name, char shorthand, std::string* target, std::string value,
                      std::string usage) {
  *target = std::move(value);
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->type = "string";
  // Any text is accepted, the empty one included, so this setter cannot fail.
  flag->set = [target](const std::string& text) -> Result<void> {
    *target = text;
    return {};
  };
  flag->value_text = [target] { return *target; };
  return Add(std::move(flag));
}

Flag& FlagSet::Int(std::string name, char shorthand, long long* target, long long value,
                   std::string usage) {
  *target = value;
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->type = "int";
  flag->set = [target](const std::string& text) -> Result<void> {
    KELVANE_TRY(*target, ParseInt(text));
    return {};
  };
  flag->value_text = [target] { return std::to_string(*target); };
  return Add(std::move(flag));
}

// A comma-separated list that may be given several times. The first use replaces the default and
// later ones append: with default x, the values "a,b" and then "c" give a, b, c.
Flag& FlagSet::StringSlice(std::string name, char shorthand, std::vector<std::string>* target,
                           std::vector<std::string> value, std::string usage) {
  *target = std::move(value);
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->type = "stringSlice";
  // Shared so that the setter remembers across calls, and copies of it agree, whether the default
  // was already replaced.
  auto replaced = std::make_shared<bool>(false);
  flag->set = [target, replaced](const std::string& text) -> Result<void> {
    // An empty text means no values, not one empty value; as a first use it clears the default.
    std::vector<std::string> values =
        text.empty() ? std::vector<std::string>{} : base::Split(text, ",");
    if (!*replaced) {
      *target = std::move(values);
      *replaced = true;
    } else {
      target->insert(target->end(), values.begin(), values.end());
    }
    return {};
  };
  flag->value_text = [target] { return SliceText(*target); };
  return Add(std::move(flag));
}

// Among flags of the same name in one set, the one added first is found.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) const {
  for (const auto& flag : flags_) {
    // Zero stands for "no shorthand"; without the second test, looking up zero would match the
    // first flag that has none.
    if (flag->shorthand == shorthand && shorthand != 0) return flag.get();
  }
  return nullptr;
}

// Reports the first extra word as an unknown command, since a stray word is likely a mistyped
// subcommand.
ArgsValidator NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (!args.empty()) {
      return Fail("unknown command {} for {}", base::Quote(args[0]),
                  base::Quote(cmd.CommandPath()));
    }
    return {};
  };
}

// The count is cast to int here and in the next two validators, so that it is compared with n as a
// signed number.
ArgsValidator ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) != n) {
      return Fail("accepts {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

ArgsValidator MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) > n) {
      return Fail("accepts at most {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

ArgsValidator MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    if (static_cast<int>(args.size()) < n) {
      return Fail("requires at least {} arg(s), only received {}", n, args.size());
    }
    return {};
  };
}

// Like NoArgs, but names every extra argument and ends with `instead`, the caller's hint on what
// to do.
ArgsValidator NoPositionalArgs(std::string instead) {
  return [instead = std::move(instead)](const Command& cmd,
                                        const std::vector<std::string>& args) -> Result<void> {
    if (args.empty()) return {};
    std::vector<std::string> quoted;
    quoted.reserve(args.size());
    for (const auto& arg : args) quoted.push_back(base::Quote(arg));
    return Fail("unexpected argument{} {}: {} takes no positional arguments; {}",
                args.size() == 1 ? "" : "s", base::JoinStrings(quoted, ", "),
                base::Quote(cmd.CommandPath()), instead);
  };
}

Command::Command(std::string use_line, std::string short_description, std::string long_description)
    : use(std::move(use_line)),
      short_text(std::move(short_description)),
      long_text(std::move(long_description)) {}

// The child keeps a plain pointer to this command, so a command must stay at the same address once
// it has children.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

Command* Command::FindChild(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

// The first word of `use`: "help [command]" gives "help". Without a blank, find gives npos and the
// whole text is the name.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

// Joins the names from the root down, so a command build under app gives "app build".
std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  // Hidden flags do not count here, as both lists leave them out; "[flags]" is not added twice
  // when `use` already has it.
  bool has_flags = !LocalFlags().empty() || !InheritedFlags().empty();
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// A group that cannot run itself is available as long as some command below it is; a hidden
// command hides its whole subtree from this test.
bool Command::IsAvailable() const {
  if (hidden) return false;
  if (Runnable()) return true;
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

// Goes from this command up to the root and returns the nearest match. Local flags are consulted
// on the starting command only; from the ancestors just the persistent ones apply, so a child can
// shadow a parent's flag by reusing its name.
Flag* Command::LookupFlag(std::string_view name) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c == this) {
      if (Flag* flag = local_.Lookup(name)) return flag;
    }
    if (Flag* flag = c->persistent_.Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char shorthand) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c == this) {
      if (Flag* flag = local_.LookupShorthand(shorthand)) return flag;
    }
    if (Flag* flag = c->persistent_.LookupShorthand(shorthand)) return flag;
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> flags;
  for (const auto& f : local_.flags()) {
    if (!f->hidden) flags.push_back(f.get());
  }
  for (const auto& f : persistent_.flags()) {
    if (!f->hidden) flags.push_back(f.get());
  }
  SortFlags(flags);
  return flags;
}

// Persistent flags of the ancestors as they apply here: one that LookupFlag does not return for
// its own name is shadowed and left out, so the help shows what parsing would use.
std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> flags;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_.flags()) {
      if (!f->hidden && LookupFlag(f->name) == f.get()) flags.push_back(f.get());
    }
  }
  SortFlags(flags);
  return flags;
}

// Relies on `changed`, which FlagParser sets, so it is meaningful only after parsing. With flag
// parsing disabled nothing could be marked as changed, and the check is skipped.
Result<void> Command::ValidateRequiredFlags() const {
  if (disable_flag_parsing) return {};
  std::vector<std::string> missing;
  auto collect = [&](const FlagSet& flags) {
    for (const auto& f : flags.flags()) {
      // A flag shadowed by a nearer one of the same name does not apply here.
      if (f->required && !f->changed && LookupFlag(f->name) == f.get()) missing.push_back(f->name);
    }
  };
  collect(local_);
  for (const Command* c = this; c != nullptr; c = c->parent_) collect(c->persistent_);
  if (missing.empty()) return {};
  std::sort(missing.begin(), missing.end());
  // The separator carries the inner quotes: a and b come out as "a", "b". Sorting keeps the
  // message independent of the order of registration.
  return Fail("required flag(s) \"{}\" not set", base::JoinStrings(missing, "\", \""));
}

// Each section brings the blank line before it and leaves out its own final newline, so absent
// sections leave no gap; the one newline at the end is added on return.
std::string Command::UsageText() const {
  std::vector<const Command*> children;
  size_t padding = kMinNamePadding;
  for (const auto& child : children_) {
    // Taken over all children, hidden ones too, so a long hidden name also widens the column; the
    // subtraction below cannot go under zero.
    padding = std::max(padding, child->Name().size());
    if (child->IsAvailable() || child->Name() == "help") children.push_back(child.get());
  }
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  // Decided by available children alone: a child named help that is not available gets listed but
  // does not open the section by itself.
  const bool has_subcommands = std::any_of(children_.begin(), children_.end(),
                                           [](const auto& c) { return c->IsAvailable(); });

  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (has_subcommands) out += "\n  " + CommandPath() + " [command]";
  if (!example.empty()) out += "\n\nExamples:\n" + example;
  if (has_subcommands) {
    out += "\n\nAvailable Commands:";
    for (const Command* child : children) {
      out += "\n  " + child->Name() + std::string(padding - child->Name().size(), ' ') + " " +
             child->short_text;
    }
  }
  if (auto local = LocalFlags(); !local.empty()) {
    out += "\n\nFlags:\n" + TrimTrailingSpace(FlagUsages(local));
  }
  if (auto inherited = InheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + TrimTrailingSpace(FlagUsages(inherited));
  }
  if (has_subcommands) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

// The long description, or the short one when there is no long one, then the usage. A command that
// neither runs nor has children shows its description only.
std::string Command::HelpText() const {
  std::string out;
  std::string description = TrimTrailingSpace(long_text.empty() ? short_text : long_text);
  if (!description.empty()) out += description + "\n\n";
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

namespace {

// An unknown flag counts as taking a value. While FindCommand is still at the root, a flag of a
// subcommand is unknown: in "--out x build", x is skipped as a value and build is found.
bool TakesValue(const Flag* flag) { return flag == nullptr || flag->no_value.empty(); }

// The words of `args` that are not flags or flag values, as command look-up sees them.
std::vector<std::string> StripFlags(const Command& cmd, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    const bool no_equals = s.find('=') == std::string::npos;
    // "--name=value" carries its value along, so the next word is left alone.
    const bool long_with_value =
        s.starts_with("--") && no_equals && TakesValue(cmd.LookupFlag(s.substr(2)));
    const bool short_with_value =
        s.size() == 2 && s[0] == '-' && no_equals && TakesValue(cmd.LookupShorthand(s[1]));
    if (long_with_value || short_with_value) {
      if (args.size() - i <= 2) break;  // the value is the last word
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// `args` without the first occurrence of the command word `word` that is not a flag value.
std::vector<std::string> WithoutWord(const Command& cmd, std::vector<std::string> args,
                                     const std::string& word) {
  // Must skip flag values by the same test as StripFlags, or it could remove a different word from
  // the one found. If --name takes a value, "--name build build" loses the last word and keeps the
  // value.
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    const bool no_equals = s.find('=') == std::string::npos;
    if ((s.starts_with("--") && no_equals && TakesValue(cmd.LookupFlag(s.substr(2)))) ||
        (s.size() == 2 && s[0] == '-' && no_equals && TakesValue(cmd.LookupShorthand(s[1])))) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == word) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(pos));
      return args;
    }
  }
  return args;
}

// Counts the insertions, deletions and replacements that turn a into b, keeping one row of the
// usual table. "biuld" is 2 away from "build", as two swapped letters cost two edits.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the entry up and to the left, which the single row has already overwritten by the time
    // it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string UnknownCommandText(const Command& command, const std::string& word) {
  std::string text = fmt::format("unknown command {} for {}", base::Quote(word),
                                 base::Quote(command.CommandPath()));
  std::vector<std::string> suggestions;
  for (const auto& child : command.commands()) {
    if (!child->IsAvailable()) continue;
    const std::string name = child->Name();
    // Suggests names within two edits, or names that the word begins: "b" proposes "build". Case
    // is ignored in both tests.
    if (EditDistance(base::AsciiLower(word), base::AsciiLower(name)) <= 2 ||
        base::AsciiLower(name).starts_with(base::AsciiLower(word))) {
      suggestions.push_back(name);
    }
  }
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) text += "\t" + s + "\n";
  }
  return text;
}

// Descends one command per round. Flags stay in the remaining arguments wherever they stood, so
// those written before a subcommand are parsed by the command finally found.
Result<FoundCommand> FindCommand(Command& root, const std::vector<std::string>& args) {
  Command* command = &root;
  std::vector<std::string> rest = args;
  while (true) {
    // Worked out anew in each round, because the flags known at the new command decide which words
    // are values.
    auto words = StripFlags(*command, rest);
    if (words.empty()) break;
    Command* next = command->FindChild(words[0]);
    if (next == nullptr) break;
    rest = WithoutWord(*command, rest, words[0]);
    command = next;
  }
  // A group at the root refuses words that name no command; deeper groups print their help.
  if (!command->args && !command->commands().empty() && command->parent() == nullptr) {
    // Commands with an argument validator are exempt, since the validator judges their words later
    // in RunCommand.
    auto words = StripFlags(*command, rest);
    if (!words.empty()) return Fail(base::OwnLinesError(UnknownCommandText(*command, words[0])));
  }
  return FoundCommand{command, rest};
}

namespace {

// Splits the arguments into flag settings, applied at once, and positional words, which are
// returned. Parsing stops at the first error, and flags set before it keep their new values.
class FlagParser {
 public:
  FlagParser(Command& command, std::ostream& err, bool* help)
      : cmd_(command), err_(err), help_(help) {}

  Result<std::vector<std::string>> Parse(std::vector<std::string> args) {
    std::vector<std::string> positional;
    size_t i = 0;
    while (i < args.size()) {
      std::string s = args[i++];
      // A lone "-" is a positional word, as is the empty string. Flags may follow positional
      // words.
      if (s.size() < 2 || s[0] != '-') {
        positional.push_back(s);
        continue;
      }
      // Everything after "--" is positional, even words that begin with a dash; the "--" itself is
      // dropped.
      if (s == "--") {
        positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                          args.end());
        break;
      }
      if (s[1] == '-') {
        KELVANE_CHECK(ParseLong(s, args, i));
      } else {
        KELVANE_CHECK(ParseShorts(s, args, i));
      }
    }
    return positional;
  }

 private:
  // `i` already points past `s`; it moves on once more when the next word is used as the value.
  Result<void> ParseLong(const std::string& s, const std::vector<std::string>& args, size_t& i) {
    std::string name = s.substr(2);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: {}", s);
    std::optional<std::string> value;
    // Splits at the first equals sign, so "--set=a=b" gives the value "a=b". "--set=" gives an
    // empty value, which differs from giving none.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* flag = cmd_.LookupFlag(name);
    if (flag == nullptr) return Fail("unknown flag: --{}", name);
    if (!value) {
      // A flag that can stand alone does not take the next word: after a bool flag, "--name false"
      // sets true and leaves false as positional. Otherwise the next word is the value even if it
      // begins with a dash.
      if (!flag->no_value.empty()) {
        value = flag->no_value;
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return Fail("flag needs an argument: {}", s);
      }
    }
    return Set(*flag, *value);
  }

  // Works through a cluster letter by letter. With a bool v and an int n, "-vn5" sets v to true,
  // leaves "n5" as the rest, then reads 5 as the value of n.
  Result<void> ParseShorts(const std::string& s, const std::vector<std::string>& args, size_t& i) {
    std::string shorts = s.substr(1);
    while (!shorts.empty()) {
      const char c = shorts[0];
      Flag* flag = cmd_.LookupShorthand(c);
      if (flag == nullptr) {
        return Fail("unknown shorthand flag: '{}' in -{}", c, shorts);
      }
      std::string value;
      std::string rest;
      // "-n=5" gives 5. This comes first so that a bool can also be given a value, as in
      // "-v=false".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
      } else if (!flag->no_value.empty()) {
        value = flag->no_value;
        rest = shorts.substr(1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return Fail("flag needs an argument: '{}' in -{}", c, shorts);
      }
      KELVANE_CHECK(Set(*flag, value));
      // Only a flag that stands alone leaves a rest; a flag with a value uses up the cluster,
      // which ends the loop.
      shorts = rest;
    }
    return {};
  }

  // Both spellings end here. A flag is marked as changed only after its setter accepted the value,
  // so a rejected value does not satisfy a required flag.
  Result<void> Set(Flag& flag, const std::string& value) {
    if (auto set = flag.set(value); !set) {
      return Fail("invalid argument {} for {} flag: {}", base::Quote(value),
                  base::Quote(flag.DisplayName()), set.error().What());
    }
    flag.changed = true;
    // Reads the value back, so "--help=false" does not ask for help.
    if (flag.name == "help" && flag.value_text() == "true") *help_ = true;
    // A deprecated flag still takes effect; the warning is repeated for each use.
    if (!flag.deprecated.empty()) {
      err_ << "Flag --" << flag.name << " has been deprecated, " << flag.deprecated << "\n";
    }
    return {};
  }

  Command& cmd_;
  std::ostream& err_;
  bool* help_;
};

// Every command gets its -h/--help flag; the variables live as long as the tree.
void AddHelpFlags(Command& command, std::vector<std::unique_ptr<bool>>& storage) {
  // A command that already has its own help flag keeps it. This also makes a second pass over the
  // same tree add nothing.
  if (command.Flags().Lookup("help") == nullptr) {
    // The flag keeps a pointer to this bool, and a separate allocation keeps its address fixed
    // while the vector grows.
    storage.push_back(std::make_unique<bool>(false));
    const std::string name = command.Name();
    command.Flags().Bool("help", 'h', storage.back().get(), false,
                         "help for " + (name.empty() ? std::string("this command") : name));
  }
  for (const auto& child : command.commands()) AddHelpFlags(*child, storage);
}

// "help [command]": the help of the command that the words name.
void AddHelpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      fmt::format("Help provides help for any command in the application.\nSimply type {} help "
                  "[path to command] for full details.",
                  root.Name()));
  help->run = [](CommandRun& run) -> Result<void> {
    Command& root = run.command.Root();
    auto found = FindCommand(root, run.args);
    // FindCommand refuses unknown words only at a root without a validator; the second test covers
    // a root that has one. Words left over below the root are ignored, and the command found shows
    // its help.
    if (!found || (!found->args.empty() && found->command == &root)) {
      std::vector<std::string> quoted;
      for (const auto& a : run.args) quoted.push_back("`" + a + "`");
      // An unknown topic is reported on the error stream, but the help command itself still
      // succeeds.
      run.err << "Unknown help topic " << base::FormatList(quoted) << "\n" << root.UsageText();
      return {};
    }
    run.out << found->command->HelpText();
    return {};
  };
  root.AddCommand(std::move(help));
}

void PrintError(std::ostream& err, const Error& error) {
  err << "Error: " << error.DisplayText() << "\n";
}

// The order matters: flags first, then help, initializers, argument check, pre-run hook, required
// flags and finally the command. A failure at one step keeps the later ones from running.
Result<void> RunCommand(Command& cmd, const Context& ctx, const std::vector<std::string>& args,
                        std::ostream& out, std::ostream& err, bool* show_help) {
  bool help = false;
  KELVANE_TRY(std::vector<std::string> positional, ParseFlags(cmd, args, err, &help));
  // Help comes before the checks, so it works even when arguments are wrong or required flags are
  // absent. A command that cannot run shows its help instead.
  if (help || !cmd.Runnable()) {
    *show_help = true;
    return {};
  }
  // Runs after parsing, so initializers can read the values the flags have set.
  for (auto& init : cmd.Root().initializers) init();
  if (cmd.args) {
    // Validators get the positional words as the parser split them, without flags or their values.
    KELVANE_CHECK(cmd.args(cmd, positional));
  } else if (!cmd.commands().empty() && cmd.parent() == nullptr && !positional.empty()) {
    // Catches what FindCommand lets through: StripFlags stops at "--", so the words after it first
    // show up here as positional.
    return Fail(base::OwnLinesError(UnknownCommandText(cmd, positional[0])));
  }
  CommandRun run{ctx, cmd, positional, out, err};
  // Only the nearest hook runs, starting at the command itself; a command with its own hook
  // therefore replaces that of its ancestors.
  for (Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (c->persistent_pre_run) {
      KELVANE_CHECK(c->persistent_pre_run(run));
      break;
    }
  }
  // Comes after the hook, so the hook runs even when a required flag turns out to be missing.
  KELVANE_CHECK(cmd.ValidateRequiredFlags());
  return cmd.run(run);
}

}  // namespace

Result<std::vector<std::string>> ParseFlags(Command& command, const std::vector<std::string>& args,
                                            std::ostream& err, bool* help) {
  // The arguments are passed on untouched, so even "--help" reaches the command as an ordinary
  // word.
  if (command.disable_flag_parsing) return args;
  return FlagParser(command, err, help).Parse(args);
}

Result<void> Execute(Command& root, const Context& ctx, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
  // Must come before AddHelpFlags, so that the added help command gets a help flag as well.
  if (!root.commands().empty() && root.FindChild("help") == nullptr) AddHelpCommand(root);
  // Static because the flags, which stay in the tree after this call, point into it.
  static std::vector<std::unique_ptr<bool>> help_storage;
  AddHelpFlags(root, help_storage);

  auto found = FindCommand(root, args);
  // No command was found, so a short hint takes the place of a usage text.
  if (!found) {
    PrintError(err, found.error());
    err << "Run '" << root.CommandPath() << " --help' for usage.\n";
    return Fail(found.error());
  }
  Command& cmd = *found->command;
  bool show_help = false;
  auto result = RunCommand(cmd, ctx, found->args, out, err, &show_help);
  // Help that was asked for, or shown because the command cannot run, goes to the normal output
  // and counts as success.
  if (show_help && result) {
    out << cmd.HelpText();
    out.flush();
    return {};
  }
  if (!result) {
    PrintError(err, result.error());
    // The error is printed even if the command silences its usage. It is also returned, so a
    // caller that prints it again would show it twice.
    if (!cmd.silence_usage) err << cmd.UsageText() << "\n";
    err.flush();
  }
  return result;
}

}  // namespace kelvane::cli
