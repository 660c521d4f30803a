#pragma once

// Test helpers of every library above the logger: a capture of the records logged.

#include <memory>
#include <string_view>
#include <vector>

#include "lib/logger.hpp"

namespace kelvane::lib::testing {

// Installs itself as the process log handler (debug level) for its lifetime and keeps the
// records.
class LogCapture : public Handler {
 public:
  static std::shared_ptr<LogCapture> Install() {
    auto capture = std::make_shared<LogCapture>();
    SetLogHandler(capture);
    return capture;
  }
  bool Enabled(Level) const override { return true; }
  void Handle(const Record& record) override { records.push_back(record); }

  int Count(Level level, std::string_view message) const {
    int n = 0;
    for (const Record& r : records) n += r.level == level && r.message == message;
    return n;
  }

  std::vector<Record> records;
};

}  // namespace kelvane::lib::testing
