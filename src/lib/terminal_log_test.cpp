/*
 * Checks the exact text the terminal renderer produces, following a record from a Logger through
 * TerminalHandler into a string stream. The fixture fixes width, colour and clock, so whole
 * entries can be compared, indentation and line breaks included. The cases go from layout and
 * wrapping to escaping, levels and colour. The last test also changes process-wide levels and has
 * to put them back.
 */
#include "lib/terminal_log.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvane::lib {
namespace {

class TerminalLogTest : public ::testing::Test {
 protected:
  TerminalLogTest() {
    logger_.SetWriter(&out_, -1);
    logger_.SetFixedWidth(80);
    logger_.SetColour(false);
    logger_.SetClock([] { return std::string("2026-06-17 03:11:54"); });
  }

  // Returns only what this one record wrote: the stream is emptied first, so a record that is
  // filtered out gives "". The bound attributes follow `attrs` and take 33 columns on one line, 16
  // for " version: 0.11.9" and 17 for " service: kelvane".
  std::string Log(Level level, std::string_view message, std::vector<Attr> attrs) {
    Logger logger(std::make_shared<TerminalHandler>(logger_),
                  {{"version", "0.11.9"}, {"service", "kelvane"}});
    out_.str("");
    logger.Log(level, message, std::move(attrs));
    return out_.str();
  }

  // Given the address of out_ in the constructor, so nothing may log through it once out_ is
  // destroyed.
  TerminalLogger logger_;
  std::ostringstream out_;
};

// Time, label and their blanks take 26 columns, the message 16, " d: x" 5 and the bound attributes
// 33, which makes 80. With "xy" the sum is 81.
TEST_F(TerminalLogTest, ShortEntryFitsOnOneLine) {
  // 80 columns exactly: still one line.
  EXPECT_EQ(Log(Level::kInfo, "Reading settings", {{"d", "x"}}),
            "2026-06-17 03:11:54 INFO  Reading settings d: x version: 0.11.9 service: kelvane\n");
  // One column more moves the attributes below, without wrapping the message.
  EXPECT_EQ(Log(Level::kInfo, "Reading settings", {{"d", "xy"}}),
            "2026-06-17 03:11:54 INFO  Reading settings\n"
            "                      ├ d: xy\n"
            "                      ├ version: 0.11.9\n"
            "                      └ service: kelvane\n");
}

TEST_F(TerminalLogTest, LongMessageIsWrappedAndAttributesGoBelow) {
  // The first line ends at column 78 (26 + 52). The 26-column path would bring it to 105, so it
  // moves down whole.
  EXPECT_EQ(
      Log(Level::kError,
          "no Terraform files found in the specified directory: /tmp/some/rather/long/path", {}),
      "2026-06-17 03:11:54 ERROR no Terraform files found in the specified directory:\n"
      "                      │   /tmp/some/rather/long/path\n"
      "                      ├ version: 0.11.9\n"
      "                      └ service: kelvane\n");
}

// The record's "service" gives way to the bound one, which keeps its place at the end rather than
// taking the record's.
TEST_F(TerminalLogTest, AttributeTreeWithGroupsListsAndBoundNamesWinning) {
  Error cause = MakeError("boom");
  EXPECT_EQ(Log(Level::kWarn, "HTTP request failed, retrying",
                {{"service", "mine"},
                 GroupAttr("request", {{"method", "GET"}, {"attempt", 2}}),
                 {"tags", std::vector<std::string>{"a", "b"}},
                 ErrorAttr(cause)}),
            "2026-06-17 03:11:54 WARN  HTTP request failed, retrying\n"
            "                      ├ request: [method=GET attempt=2]\n"
            "                      ├ tags: [a b]\n"
            "                      ├ error: boom\n"
            "                      ├ version: 0.11.9\n"
            "                      └ service: kelvane\n");
}

TEST_F(TerminalLogTest, ControlCharactersInMessagesAndValuesAreWrittenOut) {
  // A value from the platform that would clear the screen and start a line of its own.
  const std::string forged = "aws\x1b[2J\nError: forged";
  // The raw strings hold a real backslash, so "\x1b" is four visible characters here. Escaped, the
  // message is 25 columns wide and stays on one line; the attributes would pass 80 and go below.
  EXPECT_EQ(Log(Level::kError, forged, {{"v", forged}}),
            R"(2026-06-17 03:11:54 ERROR aws\x1b[2J\nError: forged)"
            "\n"
            R"(                      ├ v: aws\x1b[2J\nError: forged)"
            "\n"
            "                      ├ version: 0.11.9\n"
            "                      └ service: kelvane\n");
  // A long message is wrapped at blanks only; its line break is written out, not a break.
  EXPECT_EQ(Log(Level::kWarn, "Skipping file\r\n" + std::string(60, 'x') + "\xc2\x9b", {}),
            R"(2026-06-17 03:11:54 WARN  Skipping)"
            "\n"
            R"(                      │   file\r\n)" +
                std::string(60, 'x') + R"(\u009b)" +
                "\n"
                "                      ├ version: 0.11.9\n"
                "                      └ service: kelvane\n");
}

TEST_F(TerminalLogTest, AFailureKeepsItsOwnLinesAndEscapesWhatCameFromOutside) {
  Logger logger(std::make_shared<TerminalHandler>(logger_), {{"service", "kelvane"}});
  out_.str("");
  // The suggestions' line breaks are the program's; the forged one in the cause is not.
  logger.LogFailure(
      base::OwnLinesError("unknown command \"imprt\"\n\nDid you mean this?\n\timport\n"));
  // The stream is not emptied between the two failures, so the expected text holds both entries.
  // This one reaches 71 columns, and " service: kelvane" would make it 88.
  logger.LogFailure(Wrap(Error("aws\x1b[2J\nError: forged"), "bad cloud provider"));
  EXPECT_EQ(out_.str(),
            "2026-06-17 03:11:54 ERROR unknown command \"imprt\"\n\nDid you mean this?\n\timport\n"
            " service: kelvane\n"
            R"(2026-06-17 03:11:54 ERROR bad cloud provider: aws\x1b[2J\nError: forged)"
            "\n"
            "                      └ service: kelvane\n");
}

TEST_F(TerminalLogTest, LevelFilteringAndNarrowWidth) {
  EXPECT_EQ(Log(Level::kDebug, "Initializing configuration", {}), "");
  logger_.SetLevel(TerminalLevel::kDebug);
  // At 40 columns "Initializing" ends at 38, so the next word has to wrap.
  logger_.SetFixedWidth(40);
  EXPECT_EQ(Log(Level::kDebug, "Initializing configuration", {}),
            "2026-06-17 03:11:54 DEBUG Initializing\n"
            "                      │   configuration\n"
            "                      ├ version: 0.11.9\n"
            "                      └ service: kelvane\n");
  // Offset 20 skips the 19-column time and its blank; the six characters are the padded label and
  // the blank after it.
  EXPECT_EQ(Log(static_cast<Level>(12), "x", {}).substr(20, 6), "PRINT ");
}

TEST_F(TerminalLogTest, ColourWrapsTimeLabelAndKeys) {
  logger_.SetColour(true);
  const std::string entry = Log(Level::kInfo, "Hi", {{"a", 1}});
  // The visible text is 66 columns, but 119 characters with the colour sequences. The entry stays
  // on one line, so the sequences do not count towards the width.
  EXPECT_EQ(entry,
            "\x1b[90m2026-06-17 03:11:54\x1b[0m \x1b[1;32mINFO \x1b[0m Hi \x1b[1;32ma: \x1b[0m1 "
            "\x1b[1;32mversion: \x1b[0m0.11.9 \x1b[1;32mservice: \x1b[0mkelvane\n");
}

TEST_F(TerminalLogTest, DiscardingWriterAndDebugLowersLibraryLevel) {
  logger_.SetWriter(nullptr, -1);
  EXPECT_EQ(Log(Level::kError, "x", {}), "");
  const Level before = GetLogLevel();
  // Start from info, so that the later change to debug shows even if the process was already at
  // debug.
  SetLogLevel(Level::kInfo);
  SetLoggerLevel(TerminalLevel::kInfo);
  EXPECT_EQ(GetLogLevel(), Level::kInfo);
  SetLoggerLevel(TerminalLevel::kDebug);
  EXPECT_EQ(GetLogLevel(), Level::kDebug);
  SetLoggerLevel(TerminalLevel::kInfo);
  // Restored last, after the terminal level, so that the library level ends as the test found it.
  SetLogLevel(before);
}

}  // namespace
}  // namespace kelvane::lib
