/*
 * Runs whole command lines through Execute on a small three-level tree and checks what comes back:
 * the flag targets, the positional arguments, the returned error and the exact text on the two
 * streams. The flags write into fields of the fixture and the leaf's run records that it started
 * and with which arguments, so a test reads the outcome from one object. A tree can be run several
 * times; the streams are cleared before each run, while the flag targets and the record of the run
 * carry over unless a test builds a new tree.
 */
#include "cli/command.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvane::cli {
namespace {

// root (persistent --debug/-d, --name) > group > leaf (--count, --tags, -q)
struct Tree {
  // The flags keep the addresses of this object's fields and the run function captures `this`, so
  // a Tree has to stay where it was built. The Command member, which can't be copied, already
  // rules out copying it.
  Tree() {
    root.PersistentFlags().Bool("debug", 'd', &debug, false, "enable debug mode");
    root.PersistentFlags().String("name", 0, &name, "", "a name");
    auto group_cmd = std::make_unique<Command>("group", "A group");
    auto leaf_cmd = std::make_unique<Command>("leaf [dir]", "A leaf");
    leaf_cmd->Flags().Int("count", 'c', &count, 3, "how many");
    leaf_cmd->Flags().StringSlice("tags", 't', &tags, {}, "tags");
    leaf_cmd->Flags().Bool("quiet", 'q', &quiet, false, "less output");
    leaf_cmd->Flags().String("cloud", 0, &cloud, "aws", "cloud provider");
    // Records the call before looking at `fail`, so a run that fails still counts as started.
    leaf_cmd->run = [this](CommandRun& run) -> Result<void> {
      ran = true;
      args = run.args;
      if (fail) return Fail("leaf failed");
      return {};
    };
    // AddCommand takes over the unique_ptr, so the returned reference is the way to keep hold of
    // the child. Moving the group into the root afterwards moves only its owning pointer, and
    // `leaf` stays valid.
    leaf = &group_cmd->AddCommand(std::move(leaf_cmd));
    group = &root.AddCommand(std::move(group_cmd));
  }

  // Empties both streams first, so a test sees the output of the latest command line only. It
  // leaves `ran`, `args` and the flag targets alone: a check that the leaf did not run needs a
  // tree on which it has not run before.
  Result<void> Exec(std::vector<std::string> argv) {
    out.str("");
    err.str("");
    return Execute(root, Context(), argv, out, err);
  }

  Command root{"tool", "The tool"};
  // Not owned: both point into the tree that `root` holds.
  Command* group;
  Command* leaf;
  bool debug = false, quiet = false, ran = false, fail = false;
  std::string name, cloud;
  long long count = 0;
  std::vector<std::string> tags, args;
  std::ostringstream out, err;
};

// Here "x" must be skipped as the value of --name, not taken for a command word, and -dq mixes a
// root flag with one of the leaf before "leaf" is even named. The two uses of the tags flag add
// up, "a,b" and then "c" giving three values. The "--" itself is dropped, and what follows it is
// positional despite its dashes.
TEST(CommandTest, FlagsAnywhereAndCommandWordsFound) {
  Tree t;
  ASSERT_TRUE(t.Exec({"--name", "x", "group", "-dq", "leaf", "dir1", "--count=7", "-t", "a,b",
                      "--tags", "c", "--", "--not-a-flag"}));
  EXPECT_TRUE(t.ran);
  EXPECT_TRUE(t.debug);
  EXPECT_TRUE(t.quiet);
  EXPECT_EQ(t.name, "x");
  EXPECT_EQ(t.count, 7);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.args, (std::vector<std::string>{"dir1", "--not-a-flag"}));
}

// The number and boolean errors carry the wording of Go's strconv package, and a flag is named
// with its shorthand even when the long form was typed. The usage that follows is that of the
// leaf, so the command must be found even though its flags fail to parse.
TEST(CommandTest, FlagErrorsUseTheParserTexts) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"group", "leaf", "--nope"}, "unknown flag: --nope"},
      {{"group", "leaf", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"group", "leaf", "--count"}, "flag needs an argument: --count"},
      {{"group", "leaf", "-c"}, "flag needs an argument: 'c' in -c"},
      {{"group", "leaf", "--count", "many"},
       "invalid argument \"many\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"many\": "
       "invalid syntax"},
      {{"group", "leaf", "--debug=maybe"},
       "invalid argument \"maybe\" for \"-d, --debug\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"group", "leaf", "---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& [argv, want] : cases) {
    // A new tree for each case, so that neither flag values nor `ran` carry over from the case
    // before.
    Tree t;
    auto r = t.Exec(argv);
    ASSERT_FALSE(r.has_value()) << want;
    EXPECT_EQ(r.error().What(), want);
    EXPECT_TRUE(
        t.err.str().starts_with("Error: " + want + "\nUsage:\n  tool group leaf [dir] [flags]\n"))
        << t.err.str();
    EXPECT_FALSE(t.ran);
  }
}

// A command without a run function prints its help and succeeds, also when a word it doesn't know
// follows, as in "group nothing". Only at the root is such a word an error, answered with similar
// names and a pointer to --help in place of the usage.
TEST(CommandTest, GroupsPrintHelpAndUnknownWordsFailOnlyAtTheRoot) {
  Tree t;
  ASSERT_TRUE(t.Exec({}));
  EXPECT_TRUE(t.out.str().starts_with("The tool\n\nUsage:\n  tool [command]\n"));
  ASSERT_TRUE(t.Exec({"group", "nothing"}));
  EXPECT_TRUE(t.out.str().starts_with("A group\n\nUsage:\n  tool group [command]\n"));
  EXPECT_FALSE(t.ran);

  auto r = t.Exec({"grop"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().What(),
            "unknown command \"grop\" for \"tool\"\n\nDid you mean this?\n\tgroup\n");
  // The newlines and the tab of the suggestion are expected to be printed as they are. The text
  // ends with a newline of its own, so an empty line stands before the "Run" hint.
  EXPECT_EQ(t.err.str(), "Error: " + r.error().What() + "\nRun 'tool --help' for usage.\n");
  EXPECT_EQ(t.out.str(), "");
}

// Both runs use one tree, with only silence_usage changed in between. The second check can compare
// the whole stream because Exec cleared the output of the first run.
TEST(CommandTest, RunFailurePrintsErrorAndUsageUnlessSilenced) {
  Tree t;
  t.fail = true;
  ASSERT_FALSE(t.Exec({"group", "leaf"}).has_value());
  EXPECT_TRUE(t.err.str().starts_with("Error: leaf failed\nUsage:\n")) << t.err.str();
  EXPECT_TRUE(t.err.str().ends_with("\n\n"));
  t.leaf->silence_usage = true;
  ASSERT_FALSE(t.Exec({"group", "leaf"}).has_value());
  EXPECT_EQ(t.err.str(), "Error: leaf failed\n");
}

// Help wins over running even with other valid flags on the line. The default of --count still
// reads 3 although the line sets it to 1, because the help shows the text kept from before
// parsing. Flags are sorted by name, each section aligns its own usage column, and a flag without
// a shorthand is indented to line up with the others. False and empty defaults are not mentioned.
TEST(CommandTest, HelpLayout) {
  Tree t;
  ASSERT_TRUE(t.Exec({"group", "leaf", "--help", "--count", "1"}));
  EXPECT_FALSE(t.ran);
  EXPECT_EQ(t.out.str(),
            "A leaf\n\n"
            "Usage:\n"
            "  tool group leaf [dir] [flags]\n\n"
            "Flags:\n"
            "      --cloud string   cloud provider (default \"aws\")\n"
            "  -c, --count int      how many (default 3)\n"
            "  -h, --help           help for leaf\n"
            "  -q, --quiet          less output\n"
            "  -t, --tags strings   tags\n\n"
            "Global Flags:\n"
            "  -d, --debug         enable debug mode\n"
            "      --name string   a name\n");
  // The help command takes the path as words and prints the same kind of page. The group has no
  // flags of its own, so its list holds just the help flag.
  ASSERT_TRUE(t.Exec({"help", "group"}));
  EXPECT_EQ(t.out.str(),
            "A group\n\n"
            "Usage:\n"
            "  tool group [command]\n\n"
            "Available Commands:\n"
            "  leaf        A leaf\n\n"
            "Flags:\n"
            "  -h, --help   help for group\n\n"
            "Global Flags:\n"
            "  -d, --debug         enable debug mode\n"
            "      --name string   a name\n\n"
            "Use \"tool group [command] --help\" for more information about a command.\n");
}

TEST(CommandTest, RequiredFlagsAreCheckedAfterThePreRunAndBeforeTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string want_error;  // empty: the leaf runs
  };
  // A flag counts as given once it appears on the command line, whatever its value, so "--tags="
  // is enough. In the last case "gcp" must be skipped as the value of --cloud while the command
  // words are searched for, although that flag belongs to the leaf.
  const Case cases[] = {
      // Sorted by name, whatever the order of declaration (tags before cloud).
      {"none given", {"group", "leaf"}, R"(required flag(s) "cloud", "tags" not set)"},
      {"one given", {"group", "leaf", "--tags", "a"}, R"(required flag(s) "cloud" not set)"},
      {"given empty still counts", {"group", "leaf", "--tags=", "--cloud="}, ""},
      {"given before the command word", {"--cloud", "gcp", "group", "leaf", "-t", "a"}, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    // Require changes the flag inside the set, so it also works on a tree that is already built.
    t.leaf->Flags().Lookup("tags")->Require();
    t.leaf->Flags().Lookup("cloud")->Require();
    bool pre_ran = false;
    t.root.persistent_pre_run = [&](CommandRun&) -> Result<void> {
      pre_ran = true;
      return {};
    };
    auto r = t.Exec(c.argv);
    // Holds for the failing cases too, which pins the order: the pre-run comes first, then the
    // check for required flags.
    EXPECT_TRUE(pre_ran) << c.name;
    if (c.want_error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a result that succeeded.
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().What();
      EXPECT_TRUE(t.ran) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().What(), c.want_error) << c.name;
    EXPECT_TRUE(t.err.str().starts_with("Error: " + c.want_error +
                                        "\nUsage:\n  tool group leaf [dir] [flags]\n"))
        << c.name << ": " << t.err.str();
    EXPECT_FALSE(t.ran) << c.name;
  }
}

TEST(CommandTest, RequiredPersistentFlagAppliesToDescendantsAndHelpSkipsTheCheck) {
  Tree t;
  t.root.PersistentFlags().Lookup("name")->Require();
  auto r = t.Exec({"group", "leaf"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().What(), R"(required flag(s) "name" not set)");

  // A separate tree for the two ways of getting help, by flag and by naming a group; neither may
  // fail over the missing --name.
  Tree help;
  help.root.PersistentFlags().Lookup("name")->Require();
  ASSERT_TRUE(help.Exec({"group", "leaf", "--help"}));
  EXPECT_TRUE(help.out.str().starts_with("A leaf\n\nUsage:\n")) << help.out.str();
  ASSERT_TRUE(help.Exec({"group"}));  // a group prints its help
  EXPECT_EQ(help.err.str(), "");
}

// The example is printed with its own indentation and line ends. The leaf's text ends in a newline
// and so gets two empty lines after it, the group's doesn't and gets one.
TEST(CommandTest, ExamplesFollowTheUsageLinesAsGiven) {
  Tree t;
  t.leaf->example = "  tool group leaf x\n";
  t.group->example = "  tool group leaf";
  ASSERT_TRUE(t.Exec({"group", "leaf", "-h"}));
  EXPECT_TRUE(
      t.out.str().starts_with("A leaf\n\n"
                              "Usage:\n"
                              "  tool group leaf [dir] [flags]\n\n"
                              "Examples:\n"
                              "  tool group leaf x\n\n\n"
                              "Flags:\n"
                              "      --cloud string"))
      << t.out.str();
  ASSERT_TRUE(t.Exec({"help", "group"}));
  EXPECT_TRUE(
      t.out.str().starts_with("A group\n\n"
                              "Usage:\n"
                              "  tool group [command]\n\n"
                              "Examples:\n"
                              "  tool group leaf\n\n"
                              "Available Commands:\n"))
      << t.out.str();

  // The usage printed after a failure carries the example too.
  t.fail = true;
  ASSERT_FALSE(t.Exec({"group", "leaf"}).has_value());
  EXPECT_NE(t.err.str().find("\nExamples:\n  tool group leaf x\n"), std::string::npos)
      << t.err.str();
}

// One tree serves all validators, since each assignment to `args` replaces the one before. NoArgs
// reports the extra word as an unknown command, using the full command path.
TEST(CommandTest, ArgsValidators) {
  Tree t;
  t.leaf->args = ExactArgs(1);
  EXPECT_TRUE(t.Exec({"group", "leaf", "a"}));
  EXPECT_EQ(t.Exec({"group", "leaf"}).error().What(), "accepts 1 arg(s), received 0");
  t.leaf->args = NoArgs();
  EXPECT_EQ(t.Exec({"group", "leaf", "x"}).error().What(),
            "unknown command \"x\" for \"tool group leaf\"");
  t.leaf->args = MaximumNArgs(1);
  EXPECT_EQ(t.Exec({"group", "leaf", "x", "y"}).error().What(),
            "accepts at most 1 arg(s), received 2");
}

// A refused positional argument names every word and the way to say it instead; it is
// checked before the pre-run and the required flags, the run never starts, and the usage
// follows the error as for any failure.
TEST(CommandTest, NoPositionalArgsNamesTheWordsAndWhatToUseInstead) {
  Tree t;
  bool pre_ran = false;
  t.root.persistent_pre_run = [&pre_ran](CommandRun&) -> Result<void> {
    pre_ran = true;
    return {};
  };
  // Left out of both refused command lines on purpose: getting the error about the arguments, not
  // the one about --cloud, shows which check comes first.
  t.leaf->Flags().Lookup("cloud")->Require();
  t.leaf->args = NoPositionalArgs("name the directory with --dir");
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  // The second case has two words, which turns "argument" into "arguments". "-x" is listed because
  // it follows "--", while -q is parsed as a flag and is not.
  const std::vector<Case> cases = {
      {{"group", "leaf", "../b"},
       "unexpected argument \"../b\": \"tool group leaf\" takes no positional arguments; name "
       "the directory with --dir"},
      {{"group", "leaf", "-q", "--", "-x", "b c"},
       "unexpected arguments \"-x\", \"b c\": \"tool group leaf\" takes no positional "
       "arguments; name the directory with --dir"},
  };
  for (const auto& c : cases) {
    auto result = t.Exec(c.argv);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().What(), c.text);
    EXPECT_FALSE(t.ran);
    EXPECT_FALSE(pre_ran);
    EXPECT_TRUE(t.err.str().starts_with("Error: " + c.text + "\nUsage:\n")) << t.err.str();
  }
  // The same tree accepts a line without positional words, so the refusals above came from the
  // words alone.
  ASSERT_TRUE(t.Exec({"group", "leaf", "--cloud", "gcp"}));
  EXPECT_TRUE(t.ran);
}

}  // namespace
}  // namespace kelvane::cli
