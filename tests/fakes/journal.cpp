/*
 * Keeps requests in a vector behind one mutex and renders them as JSON. Add returns a running
 * number, not a position, and Complete takes that number later to fill in the outcome. The two
 * calls are separate locked steps, so a reader can see an entry still pending.
 */
#include "tests/fakes/journal.hpp"

#include "base/strings.hpp"

namespace kelvane::fakes {

using nlohmann::json;

namespace {

// Writes each pair as a two-element array, since an object would lose repeated names: a=1&a=2
// becomes [["a","1"],["a","2"]].
json PairsJson(const Pairs& pairs) {
  json out = json::array();
  for (const auto& [name, value] : pairs) out.push_back(json::array({name, value}));
  return out;
}

}  // namespace

std::string JournalEntry::Header(std::string_view name) const {
  const std::string wanted = base::AsciiLower(name);
  for (const auto& [key, value] : headers) {
    if (base::AsciiLower(key) == wanted) return value;
  }
  return "";
}

json JournalEntry::ToJson(bool redact_credentials) const {
  // Works on a copy, so the stored headers keep the credential for Header to find.
  Pairs shown = headers;
  if (redact_credentials) {
    for (auto& [key, value] : shown) {
      if (base::AsciiLower(key) == "authorization") value = "<redacted>";
    }
  }
  json out = {{"method", method},
              {"path", path},
              {"operation", operation},
              {"query", PairsJson(query)},
              {"headers", PairsJson(shown)},
              {"body", body},
              {"status", status},
              {"dropped", dropped}};
  if (!parts.empty()) {
    json list = json::array();
    for (const FilePart& part : parts) {
      list.push_back({{"name", part.name},
                      {"fileName", part.file_name},
                      {"contentType", part.content_type},
                      {"content", part.content}});
    }
    out["parts"] = std::move(list);
  }
  return out;
}

size_t Journal::Add(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  // After three entries and a Clear, the next one gets 3 + 1 - 1 = 3.
  return first_index_ + entries_.size() - 1;
}

void Journal::Complete(size_t index, int status, bool dropped, std::chrono::microseconds handling) {
  std::lock_guard lock(mutex_);
  // Comparing first keeps the unsigned subtraction from wrapping.
  if (index < first_index_ || index - first_index_ >= entries_.size()) return;  // cleared since
  JournalEntry& entry = entries_[index - first_index_];
  entry.status = status;
  entry.dropped = dropped;
  entry.handling = handling;
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Journal::Clear() {
  std::lock_guard lock(mutex_);
  // Must precede clear(), while the size still counts the entries being dropped.
  first_index_ += entries_.size();
  entries_.clear();
}

json Journal::ToJson() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const JournalEntry& entry : entries_) out.push_back(entry.ToJson(true));
  return out;
}

}  // namespace kelvane::fakes
