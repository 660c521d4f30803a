#pragma once

// The terminal renderer behind the process-wide logger. One entry per record:
//
//   2026-06-17 03:11:54 INFO  Importing tf code dir: ./infra version: 0.11.9 service: kelvane
//
// When the entry does not fit the width limit (80 columns, or the terminal's width when smaller)
// the message is wrapped, continuation lines starting with "  │   " under the time, and the
// attributes go one per line below, each introduced by "├ " (the last by "└ "):
//
//   2026-06-17 03:11:54 ERROR Failed to run import tessary
//                         ├ error: no Terraform files found in the specified directory: x
//                         ├ version: 0.11.9
//                         └ service: kelvane
//
// Control characters in the message and in attribute values are written out as escapes
// (base::EscapeControls: "\x1b", "\n"), so that no text can move the cursor or start a line of
// its own. Colour is used only when the writer is a terminal. The entry point calls
// InitializeLogger; the root pre-run calls SetLoggerOutput and SetLoggerLevel.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/logger.hpp"

namespace kelvane::lib {

enum class TerminalLevel { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kPrint };

class TerminalLogger {
 public:
  TerminalLogger();

  // The writer (nullptr discards everything) and its file descriptor, from which colour and the
  // terminal's width are found (-1: not a terminal).
  void SetWriter(std::ostream* writer, int fd);
  void SetLevel(TerminalLevel level);
  TerminalLevel level() const;
  bool CanPrint(TerminalLevel level) const;

  // Test hooks: a fixed width limit in place of 80 and the terminal's width, colour on or off
  // regardless of the writer, and a fixed time text.
  void SetFixedWidth(std::optional<int> columns);
  void SetColour(std::optional<bool> colour);
  void SetClock(std::function<std::string()> clock);

  // Writes one entry (with its final line break) when the level admits it. `own_lines`: the
  // message is already escaped and its line breaks are the program's own (Error::DisplayText).
  void Print(TerminalLevel level, std::string_view message, const std::vector<Attr>& args,
             bool own_lines = false);
  // The entry's text, without the final line break.
  std::string Render(TerminalLevel level, std::string_view message, const std::vector<Attr>& args,
                     bool own_lines = false) const;

 private:
  int WidthLimit() const;
  bool Colourful() const;

  mutable std::mutex mutex_;
  std::ostream* writer_;
  int fd_;
  TerminalLevel level_ = TerminalLevel::kInfo;
  std::optional<int> fixed_width_;
  std::optional<bool> colour_;
  std::function<std::string()> clock_;
};

// The renderer's default logger: writes to standard output at level info until told otherwise.
TerminalLogger& DefaultTerminalLogger();

// Adapts records of the process-wide logger to a TerminalLogger: record attributes then bound
// attributes, a bound attribute replacing a record attribute of the same name.
class TerminalHandler : public Handler {
 public:
  explicit TerminalHandler(TerminalLogger& logger) : logger_(logger) {}
  bool Enabled(Level level) const override;
  void Handle(const Record& record) override;

 private:
  TerminalLogger& logger_;
};

// Installs a TerminalHandler over the default terminal logger with SetLogHandler.
void InitializeLogger();
// Sends terminal output to `writer` (nullptr: nowhere); `fd` tells whether it is a terminal.
void SetLoggerOutput(std::ostream* writer, int fd = -1);
// Sets the terminal level; debug also lowers the library level to debug.
void SetLoggerLevel(TerminalLevel level);

}  // namespace kelvane::lib
