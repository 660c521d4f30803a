#include "lib/terminal_log.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include <fmt/core.h>
#include <utf8proc.h>

#include "base/strings.hpp"

namespace kelvane::lib {

namespace {

constexpr int kMaxWidth = 80;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kGrey = "\x1b[90m";

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string_view LevelLabel(TerminalLevel level) {
  switch (level) {
    case TerminalLevel::kTrace:
      return "TRACE";
    case TerminalLevel::kDebug:
      return "DEBUG";
    case TerminalLevel::kInfo:
      return "INFO";
    case TerminalLevel::kWarn:
      return "WARN";
    case TerminalLevel::kError:
      return "ERROR";
    case TerminalLevel::kFatal:
      return "FATAL";
    case TerminalLevel::kPrint:
      return "PRINT";
  }
  return "PRINT";
}

std::string_view LevelStyle(TerminalLevel level) {
  switch (level) {
    case TerminalLevel::kTrace:
      return "\x1b[1;36m";
    case TerminalLevel::kDebug:
      return "\x1b[1;34m";
    case TerminalLevel::kInfo:
      return "\x1b[1;32m";
    case TerminalLevel::kWarn:
      return "\x1b[1;33m";
    case TerminalLevel::kError:
    case TerminalLevel::kFatal:
      return "\x1b[1;31m";
    case TerminalLevel::kPrint:
      return "\x1b[1;37m";
  }
  return "";
}

// Keys with a style of their own; every other key takes the level's style.
std::string_view KeyStyle(std::string_view key, TerminalLevel level) {
  if (key == "error" || key == "err") return "\x1b[1;31m";
  if (key == "caller") return "\x1b[1;90m";
  return LevelStyle(level);
}

// Display columns of one line of text.
int DisplayWidth(std::string_view line) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  int width = 0;
  size_t i = 0;
  while (i < line.size()) {
    utf8proc_int32_t rune = 0;
    auto len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(line.size() - i), &rune);
    if (len <= 0) {
      ++width;
      ++i;
      continue;
    }
    width += std::max(0, utf8proc_charwidth(rune));
    i += static_cast<size_t>(len);
  }
  return width;
}

// The widest line of a text that may hold line breaks.
int MaxLineWidth(std::string_view text) {
  int widest = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    widest = std::max(widest, DisplayWidth(text.substr(start, end - start)));
    if (end == std::string_view::npos) return widest;
    start = end + 1;
  }
}

// Greedy word wrap: words (split at any white space) joined by blanks, a new line whenever the
// next word would pass `width`. A word longer than the width stands on its own line.
std::string WrapWords(std::string_view text, int width) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (words.empty()) return "";
  std::string wrapped(words[0]);
  int space_left = width - DisplayWidth(words[0]);
  for (size_t w = 1; w < words.size(); ++w) {
    const int word_width = DisplayWidth(words[w]);
    if (word_width + 1 > space_left) {
      wrapped += '\n';
      space_left = width - word_width;
    } else {
      wrapped += ' ';
      space_left -= 1 + word_width;
    }
    wrapped += words[w];
  }
  return wrapped;
}

std::string Styled(bool colour, std::string_view style, std::string_view text) {
  if (!colour) return std::string(text);
  return fmt::format("{}{}{}", style, text, kReset);
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

}  // namespace

TerminalLogger::TerminalLogger() : writer_(&std::cout), fd_(STDOUT_FILENO), clock_(LocalTimeText) {}

void TerminalLogger::SetWriter(std::ostream* writer, int fd) {
  std::lock_guard lock(mutex_);
  writer_ = writer;
  fd_ = fd;
}

void TerminalLogger::SetLevel(TerminalLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

TerminalLevel TerminalLogger::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

bool TerminalLogger::CanPrint(TerminalLevel level) const { return level >= this->level(); }

void TerminalLogger::SetFixedWidth(std::optional<int> columns) {
  std::lock_guard lock(mutex_);
  fixed_width_ = columns;
}

void TerminalLogger::SetColour(std::optional<bool> colour) {
  std::lock_guard lock(mutex_);
  colour_ = colour;
}

void TerminalLogger::SetClock(std::function<std::string()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = clock ? std::move(clock) : LocalTimeText;
}

int TerminalLogger::WidthLimit() const {
  if (fixed_width_) return *fixed_width_;
  winsize size{};
  if (fd_ >= 0 && isatty(fd_) && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_col < kMaxWidth) {
    return size.ws_col;
  }
  return kMaxWidth;
}

bool TerminalLogger::Colourful() const {
  if (colour_) return *colour_;
  if (fd_ < 0 || !isatty(fd_)) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_colour == nullptr || *no_colour == '\0') &&
         (term == nullptr || std::string_view(term) != "dumb");
}

std::string TerminalLogger::Render(TerminalLevel level, std::string_view message,
                                   const std::vector<Attr>& args, bool own_lines) const {
  std::lock_guard lock(mutex_);
  const bool colour = Colourful();
  const int limit = WidthLimit();
  const std::string time = clock_();

  // Plain texts measure the layout; styled ones are what gets written.
  const std::string head = time + " " + fmt::format("{:<5}", LevelLabel(level)) + " ";
  std::string entry = Styled(colour, kGrey, time) + " " +
                      Styled(colour, LevelStyle(level), fmt::format("{:<5}", LevelLabel(level))) +
                      " ";

  // Messages and values quote file names, file contents and the platform's answers: their
  // control characters are written out, so that the entry's lines are the renderer's alone.
  bool args_below = false;
  std::string text = own_lines ? std::string(message) : base::EscapeControls(message);
  const int remaining = limit - DisplayWidth(head);
  if (MaxLineWidth(text) > remaining) {
    args_below = true;
    const std::string continuation = "\n" + Blanks(time.size() + 1) + "  │   ";
    text = WrapWords(text, remaining);
    std::string indented;
    for (char c : text) {
      if (c == '\n') {
        indented += continuation;
      } else {
        indented += c;
      }
    }
    text = std::move(indented);
  }
  entry += text;

  std::vector<std::string> plain_args, styled_args;
  for (const auto& arg : args) {
    const std::string value = base::EscapeControls(arg.value.Text());
    plain_args.push_back(arg.key + ": " + value);
    styled_args.push_back(Styled(colour, KeyStyle(arg.key, level), arg.key + ": ") + value);
  }
  std::string plain_line = head + text;
  for (const auto& a : plain_args) plain_line += " " + a;
  if (MaxLineWidth(plain_line) > limit) args_below = true;

  if (!args_below) {
    for (const auto& a : styled_args) entry += " " + a;
    return entry;
  }
  const std::string padding = Blanks(time.size() + 3);
  for (size_t i = 0; i < styled_args.size(); ++i) {
    entry += "\n" + padding + (i + 1 < styled_args.size() ? "├ " : "└ ") + styled_args[i];
  }
  return entry;
}

void TerminalLogger::Print(TerminalLevel level, std::string_view message,
                           const std::vector<Attr>& args, bool own_lines) {
  if (!CanPrint(level)) return;
  std::string entry = Render(level, message, args, own_lines);
  entry += '\n';
  std::lock_guard lock(mutex_);
  if (writer_ == nullptr) return;
  writer_->write(entry.data(), static_cast<std::streamsize>(entry.size()));
  writer_->flush();
  writer_->clear();  // a failed write is not reported
}

TerminalLogger& DefaultTerminalLogger() {
  static TerminalLogger* logger = new TerminalLogger();
  return *logger;
}

namespace {

TerminalLevel ToTerminal(Level level) {
  switch (level) {
    case Level::kDebug:
      return TerminalLevel::kDebug;
    case Level::kInfo:
      return TerminalLevel::kInfo;
    case Level::kWarn:
      return TerminalLevel::kWarn;
    case Level::kError:
      return TerminalLevel::kError;
  }
  return TerminalLevel::kPrint;
}

}  // namespace

bool TerminalHandler::Enabled(Level level) const { return logger_.CanPrint(ToTerminal(level)); }

void TerminalHandler::Handle(const Record& record) {
  std::vector<Attr> merged;
  auto put = [&merged](const Attr& attr) {
    std::erase_if(merged, [&](const Attr& a) { return a.key == attr.key; });
    merged.push_back(attr);
  };
  for (const auto& attr : record.attrs) put(attr);
  for (const auto& attr : record.bound) put(attr);
  logger_.Print(ToTerminal(record.level), record.message, merged, record.own_lines);
}

void InitializeLogger() {
  SetLogHandler(std::make_shared<TerminalHandler>(DefaultTerminalLogger()));
}

void SetLoggerOutput(std::ostream* writer, int fd) {
  DefaultTerminalLogger().SetWriter(writer, fd);
}

void SetLoggerLevel(TerminalLevel level) {
  DefaultTerminalLogger().SetLevel(level);
  if (level == TerminalLevel::kDebug) SetLogLevel(Level::kDebug);
}

}  // namespace kelvane::lib
