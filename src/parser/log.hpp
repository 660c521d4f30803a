#pragma once

// The parser's log lines: a message and named attributes, written through the process logger.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"

namespace kelvane::parser {

using LogAttr = std::pair<std::string_view, std::string>;

void LogDebug(const Context& ctx, std::string_view message,
              std::initializer_list<LogAttr> attrs = {});
void LogInfo(const Context& ctx, std::string_view message,
             std::initializer_list<LogAttr> attrs = {});
void LogWarn(const Context& ctx, std::string_view message,
             std::initializer_list<LogAttr> attrs = {});
void LogError(const Context& ctx, std::string_view message,
              std::initializer_list<LogAttr> attrs = {});

// A list attribute value as "[a b c]".
std::string ListAttr(const std::vector<std::string>& items);

}  // namespace kelvane::parser
