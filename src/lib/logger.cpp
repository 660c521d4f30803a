/*
 * Turns log calls into records and writes them as one JSON object per line. A Logger pairs a
 * shared handler with bound attributes; its log calls ask the handler whether the level is
 * enabled, then hand it a Record. One process-wide logger sits behind a mutex: SetLogHandler
 * replaces it, and GetLogger returns a copy, installing a JSON handler first if there is none. The
 * stored log level takes effect when SendJSONTo builds a handler, so it has to be set before that.
 */
#include "lib/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

#include <fmt/core.h>

#include "base/json_writer.hpp"
#include "lib/constants.hpp"

namespace kelvane::lib {

// Names the nearest base level at or below n and adds the signed distance: 0 gives "INFO", 2 gives
// "INFO+2", 5 gives "WARN+1". Values under -4 still count from DEBUG, so -6 gives "DEBUG-2".
std::string LevelName(Level level) {
  auto name = [](std::string_view base, int offset) {
    if (offset == 0) return std::string(base);
    return fmt::format("{}{:+d}", base, offset);
  };
  const int n = static_cast<int>(level);
  if (n < 0) return name("DEBUG", n + 4);
  if (n < 4) return name("INFO", n);
  if (n < 8) return name("WARN", n - 4);
  return name("ERROR", n - 8);
}

LogValue::LogValue(const std::vector<std::string>& items) {
  List list;
  for (const auto& item : items) list.emplace_back(item);
  data_ = std::move(list);
}

LogValue LogValue::MakeGroup(Group attrs) {
  LogValue value;
  value.data_ = std::move(attrs);
  return value;
}

bool LogValue::IsGroup() const { return std::holds_alternative<Group>(data_); }
const LogValue::Group* LogValue::AsGroup() const { return std::get_if<Group>(&data_); }

// Plain text form, without quotes or escapes. Lists and groups recurse, so a group of a=1 and b
// holding the list x, y reads "[a=1 b=[x y]]".
std::string LogValue::Text() const {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      auto text = base::FormatJsonFloat(d);
      return text ? *text : fmt::format("{}", d);
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const List& items) const {
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        out += items[i].Text();
      }
      return out + "]";
    }
    std::string operator()(const Group& attrs) const {
      std::string out = "[";
      for (size_t i = 0; i < attrs.size(); ++i) {
        if (i > 0) out += ' ';
        out += attrs[i].key + "=" + attrs[i].value.Text();
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, data_);
}

Attr GroupAttr(std::string key, std::vector<Attr> attrs) {
  return Attr{std::move(key), LogValue::MakeGroup(std::move(attrs))};
}

Attr ErrorAttr(const Error& error) { return Attr{"error", error.What()}; }

// Hands the result back unchanged after logging, so a caller can log a failure and still pass it
// on in one expression.
Result<void> Logger::ErrorIfFailed(std::string_view message, Result<void> result) const {
  if (!result) Error(message, {ErrorAttr(result.error())});
  return result;
}

Logger::Logger(std::shared_ptr<Handler> handler, std::vector<Attr> bound)
    : handler_(std::move(handler)), bound_(std::move(bound)) {}

void Logger::Log(Level level, std::string_view message, std::vector<Attr> attrs) const {
  // Checked before the record is built, so a disabled level costs no clock read and no copy of the
  // bound attributes.
  if (!handler_->Enabled(level)) return;
  Record record;
  record.time = std::chrono::system_clock::now();
  record.level = level;
  record.message = std::string(message);
  record.attrs = std::move(attrs);
  record.bound = bound_;
  handler_->Handle(record);
}

// The parameter is spelled kelvane::Error because plain Error inside Logger names the logging
// method. JsonHandler::Handle does not read own_lines and writes the display text as one JSON
// string.
void Logger::LogFailure(const kelvane::Error& error) const {
  if (!handler_->Enabled(Level::kError)) return;
  Record record;
  record.time = std::chrono::system_clock::now();
  record.level = Level::kError;
  record.message = error.DisplayText();
  record.own_lines = true;
  record.bound = bound_;
  handler_->Handle(record);
}

// Leaves this logger as it was; the new one shares its handler and puts the added attributes after
// those already bound. A repeated key is kept, not replaced.
Logger Logger::With(std::vector<Attr> attrs) const {
  std::vector<Attr> bound = bound_;
  for (auto& attr : attrs) bound.push_back(std::move(attr));
  return Logger(handler_, std::move(bound));
}

namespace {

struct ProcessLogger {
  std::mutex mutex;
  std::shared_ptr<const Logger> logger;
  Level library_level = Level::kInfo;
  std::once_flag fallback_once;
};

ProcessLogger& Process() {
  static ProcessLogger* process = new ProcessLogger();  // never destroyed: usable at exit
  return *process;
}

// Not base::WriteJson: a log line keeps its attributes in the order given and leaves "<", ">"
// and "&" as they are.
void AppendJsonValue(std::string& out, const LogValue& value);

// Writes a comma before each attribute, the first included, so the output can directly follow an
// earlier member such as "msg".
void AppendJsonAttrs(std::string& out, const std::vector<Attr>& attrs) {
  for (const auto& attr : attrs) {
    out += ',';
    base::AppendJsonString(out, attr.key, {.escape_html = false});
    out += ':';
    AppendJsonValue(out, attr.value);
  }
}

void AppendJsonValue(std::string& out, const LogValue& value) {
  const auto& data = value.data();
  if (const auto* group = std::get_if<LogValue::Group>(&data)) {
    std::string inner;
    AppendJsonAttrs(inner, *group);
    // For a=1 and b=2 the inner text is ,"a":1,"b":2 and turns into {"a":1,"b":2 before the
    // closing brace is added. An empty group has no comma to replace, hence the test.
    if (!inner.empty()) inner[0] = '{';  // replaces the leading comma
    out += inner.empty() ? "{}" : inner + "}";
  } else if (const auto* list = std::get_if<LogValue::List>(&data)) {
    out += '[';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonValue(out, (*list)[i]);
    }
    out += ']';
  } else if (std::holds_alternative<std::string>(data)) {
    base::AppendJsonString(out, std::get<std::string>(data), {.escape_html = false});
  } else if (const auto* d = std::get_if<double>(&data); d && !base::FormatJsonFloat(*d)) {
    base::AppendJsonString(out, value.Text(),
                           {.escape_html = false});  // NaN and infinities as text
  } else {
    // What remains is integers, booleans and finite doubles, whose plain text is already valid
    // JSON without quotes.
    out += value.Text();
  }
}

std::string Rfc3339Millis(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  std::string offset(zone);
  if (offset == "+0000") {
    offset = "Z";
  } else if (offset.size() == 5) {
    // strftime gives the offset without a colon, which RFC 3339 requires: "+0530" becomes
    // "+05:30".
    offset.insert(3, ":");
  }
  return fmt::format("{}.{:03d}{}", date, millis, offset);
}

}  // namespace

void JsonHandler::Handle(const Record& record) {
  // A null stream discards each record; GetLogger relies on this to stay silent in test mode.
  if (out_ == nullptr) return;
  std::string line = "{\"time\":\"" + Rfc3339Millis(record.time) + "\",\"level\":";
  base::AppendJsonString(line, LevelName(record.level), {.escape_html = false});
  line += ",\"msg\":";
  base::AppendJsonString(line, record.message, {.escape_html = false});
  AppendJsonAttrs(line, record.bound);
  AppendJsonAttrs(line, record.attrs);
  line += "}\n";
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

void SetLogHandler(std::shared_ptr<Handler> handler) {
  // Logger calls its handler without a null check, so a null one stops the process here instead of
  // at the first log call.
  if (!handler) {
    std::fputs("nil Handler\n", stderr);
    std::abort();
  }
  // Version and service name are read once, at installation, so SetProgramPath has to run earlier
  // to affect them. Building the logger before taking the lock also keeps the lookup of the
  // service name outside it.
  auto logger = std::make_shared<const Logger>(
      std::move(handler), std::vector<Attr>{{"version", Version()}, {"service", ServiceName()}});
  std::lock_guard lock(Process().mutex);
  Process().logger = std::move(logger);
}

Logger GetLogger() {
  auto& process = Process();
  // The lock is released before SendJSONTo, because that call takes the same non-recursive mutex
  // in GetLogLevel and again in SetLogHandler; holding it across would deadlock.
  std::call_once(process.fallback_once, [&] {
    bool installed = false;
    {
      std::lock_guard lock(process.mutex);
      installed = process.logger != nullptr;
    }
    if (!installed) SendJSONTo(IsTestMode() ? nullptr : &std::cerr);
  });
  std::lock_guard lock(process.mutex);
  // The copy is made under the lock. A logger obtained earlier keeps its own handler alive and
  // goes on using it after SetLogHandler installs another.
  return *process.logger;
}

Logger GetLogger(const Context&) {
  // Contexts carry no extra log attributes in this program: every operation gets the
  // process-wide logger.
  return GetLogger();
}

void SetLogLevel(Level level) {
  std::lock_guard lock(Process().mutex);
  Process().library_level = level;
}

Level GetLogLevel() {
  std::lock_guard lock(Process().mutex);
  return Process().library_level;
}

void SendJSONTo(std::ostream* out) {
  SetLogHandler(std::make_shared<JsonHandler>(out, GetLogLevel()));
}

std::string RedactURL(std::string_view url) {
  std::string out(url);
  const size_t scheme = out.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  size_t path = out.find_first_of("/?#", authority);
  if (path == std::string::npos) path = out.size();
  // Searching backwards from the end of the authority finds its last "@", so a password that
  // itself contains "@" is covered whole. An "@" in the path or query lies beyond the starting
  // point and is not matched.
  const size_t at = out.rfind('@', path);
  if (at != std::string::npos && at >= authority) {
    out.replace(authority, at - authority, "xxxxx");
  }
  // Looked up only now, because the replacement above can change the length and shift later
  // positions.
  const size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const size_t fragment = out.find('#', query);
  const size_t end = fragment == std::string::npos ? out.size() : fragment;
  std::string redacted;
  size_t start = query + 1;
  // Equality is included so that an empty last parameter still gets its turn: "a=1&" keeps its
  // trailing "&". The loop ends because start moves past end after the final piece.
  while (start <= end) {
    size_t amp = out.find('&', start);
    if (amp == std::string::npos || amp > end) amp = end;
    std::string_view param(out.data() + start, amp - start);
    if (!redacted.empty()) redacted += '&';
    const size_t eq = param.find('=');
    // Cuts at the first "=", so "a=b=c" becomes "a=xxxxx"; a parameter without "=" is kept as it
    // stands.
    redacted += eq == std::string_view::npos ? std::string(param)
                                             : std::string(param.substr(0, eq)) + "=xxxxx";
    start = amp + 1;
  }
  return out.substr(0, query + 1) + redacted + out.substr(end);
}

}  // namespace kelvane::lib
