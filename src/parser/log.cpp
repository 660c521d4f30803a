#include "parser/log.hpp"

#include <fmt/format.h>

namespace kelvane::parser {

// Until the process logger is wired in, log lines are dropped.
void LogDebug(const Context&, std::string_view, std::initializer_list<LogAttr>) {}
void LogInfo(const Context&, std::string_view, std::initializer_list<LogAttr>) {}
void LogWarn(const Context&, std::string_view, std::initializer_list<LogAttr>) {}
void LogError(const Context&, std::string_view, std::initializer_list<LogAttr>) {}

std::string ListAttr(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

}  // namespace kelvane::parser
