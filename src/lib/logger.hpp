#pragma once

// The process-wide structured logger. Every part of the program logs through GetLogger(ctx):
//
//   auto log = lib::GetLogger(ctx);
//   log.Info("Importing tf code", {{"dir", dir}, {"blocks", count}});
//   log.Error("Failed to initialize IaC", {lib::ErrorAttr(err)});
//
// Messages are capitalised phrases; a failure is always attached with ErrorAttr (key "error").
// The entry point installs the terminal handler (terminal_log.hpp) with SetLogHandler; every
// record then carries the bound attributes "version" and "service". Never log a token, nor the
// user-info or query values of a URL (see RedactURL).

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace kelvane::lib {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// "DEBUG", "INFO", "WARN", "ERROR" (other levels as "INFO+2" style offsets).
std::string LevelName(Level level);

struct Attr;

// An attribute value: text, number, boolean, a list of values, or a group of attributes.
class LogValue {
 public:
  using List = std::vector<LogValue>;
  using Group = std::vector<Attr>;

  // Defined below Attr: making the variant needs the group's element type complete.
  LogValue();
  LogValue(const char* text);
  LogValue(std::string text);
  LogValue(std::string_view text);
  LogValue(bool flag);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) LogValue(T number);
  LogValue(double number);
  LogValue(List items);
  LogValue(const std::vector<std::string>& items);
  static LogValue MakeGroup(Group attrs);

  bool IsGroup() const;
  const Group* AsGroup() const;
  const std::variant<std::string, std::int64_t, std::uint64_t, double, bool, List, Group>& data()
      const {
    return data_;
  }

  // The plain form: texts as they are, lists as "[a b]", groups as "[k=v k2=v2]".
  std::string Text() const;

 private:
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, List, Group> data_;
};

struct Attr {
  std::string key;
  LogValue value;
};

inline LogValue::LogValue() : data_(std::string()) {}
inline LogValue::LogValue(const char* text) : data_(std::string(text)) {}
inline LogValue::LogValue(std::string text) : data_(std::move(text)) {}
inline LogValue::LogValue(std::string_view text) : data_(std::string(text)) {}
inline LogValue::LogValue(bool flag) : data_(flag) {}
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) LogValue::LogValue(T number) {
  if constexpr (std::is_signed_v<T>) {
    data_ = static_cast<std::int64_t>(number);
  } else {
    data_ = static_cast<std::uint64_t>(number);
  }
}
inline LogValue::LogValue(double number) : data_(number) {}
inline LogValue::LogValue(List items) : data_(std::move(items)) {}

// A group attribute: nested attributes under one key.
Attr GroupAttr(std::string key, std::vector<Attr> attrs);
// The attribute "error" holding the failure's text.
Attr ErrorAttr(const Error& error);

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string message;
  // The message is an error's display text (Error::DisplayText): what came from outside is
  // escaped already, and its line breaks are the program's own.
  bool own_lines = false;
  std::vector<Attr> attrs;  // the record's own attributes, in call order
  std::vector<Attr> bound;  // the logger's bound attributes (version, service, With(...))
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Handle(const Record& record) = 0;
};

class Logger {
 public:
  Logger(std::shared_ptr<Handler> handler, std::vector<Attr> bound);

  void Log(Level level, std::string_view message, std::vector<Attr> attrs = {}) const;
  void Debug(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kDebug, message, std::move(attrs));
  }
  void Info(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kInfo, message, std::move(attrs));
  }
  void Warn(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kWarn, message, std::move(attrs));
  }
  void Error(std::string_view message, std::vector<Attr> attrs = {}) const {
    Log(Level::kError, message, std::move(attrs));
  }
  // Logs the failure a command ended with, as its display text.
  void LogFailure(const kelvane::Error& error) const;
  // Logs `message` with the failure attached when `result` failed; hands `result` back.
  Result<void> ErrorIfFailed(std::string_view message, Result<void> result) const;

  bool Enabled(Level level) const { return handler_->Enabled(level); }
  // A logger whose records also carry `attrs`.
  Logger With(std::vector<Attr> attrs) const;
  const std::vector<Attr>& bound() const { return bound_; }

 private:
  std::shared_ptr<Handler> handler_;
  std::vector<Attr> bound_;
};

// Makes a new process-wide logger over `handler` with "version" and "service" bound; each call
// replaces the previous logger. A null handler is a programming error and aborts ("nil Handler").
void SetLogHandler(std::shared_ptr<Handler> handler);

// The process-wide logger. On the first call, when no handler was installed, installs the JSON
// fallback on the standard error stream (discarding output in test mode).
Logger GetLogger(const Context& ctx);
Logger GetLogger();

// The level of the JSON fallback, read when that handler is created (info by default).
void SetLogLevel(Level level);
Level GetLogLevel();

// Installs a handler writing one JSON object per record and line to `out` (nullptr discards),
// at the current library level.
void SendJSONTo(std::ostream* out);

// One JSON object per line: {"time":…,"level":…,"msg":…, bound attributes, record attributes}.
class JsonHandler : public Handler {
 public:
  JsonHandler(std::ostream* out, Level level) : out_(out), level_(level) {}
  bool Enabled(Level level) const override { return level >= level_; }
  void Handle(const Record& record) override;

 private:
  std::ostream* out_;
  Level level_;
};

// `url` with any user-info and the values of its query parameters replaced by "xxxxx", so that
// addresses can be logged without leaking credentials.
std::string RedactURL(std::string_view url);

}  // namespace kelvane::lib
