#pragma once

// The fake platform's journal: every request it received, in arrival order, with what it
// answered. Entries are added when a request arrives and completed when it is answered, so a
// test that gave up waiting still finds its request. Thread-safe.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/call.hpp"

namespace kelvane::fakes {

struct JournalEntry {
  std::string method;
  std::string path;       // as received (percent-encoded), without the query
  std::string operation;  // the operation it was routed to, "" when none
  Pairs query;            // decoded, sorted by name (equal names keep their order)
  Pairs headers;          // as received, sorted by name without regard to case
  std::string body;       // the raw body; empty for a multipart form (see parts)
  std::vector<FilePart> parts;
  int status = 0;        // the status answered; 0 while pending or when dropped
  bool dropped = false;  // the connection was closed without an answer
  // The time the fake spent deciding and serving the request (not reading or writing it).
  std::chrono::microseconds handling{0};

  // The first value of a header (names compare without regard to case), or "".
  std::string Header(std::string_view name) const;
  std::optional<std::string> Query(std::string_view name) const { return FirstValue(query, name); }

  // The entry as JSON; with `redact_credentials` the Authorization value reads "<redacted>".
  nlohmann::json ToJson(bool redact_credentials) const;
};

class Journal {
 public:
  // Adds an entry; its index, for Complete.
  size_t Add(JournalEntry entry);
  void Complete(size_t index, int status, bool dropped, std::chrono::microseconds handling = {});
  std::vector<JournalEntry> Entries() const;
  void Clear();
  // Every entry, credentials redacted, as a JSON array.
  nlohmann::json ToJson() const;

 private:
  mutable std::mutex mutex_;
  std::vector<JournalEntry> entries_;
  size_t first_index_ = 0;  // the index of entries_[0] (Clear keeps indices unique)
};

}  // namespace kelvane::fakes
