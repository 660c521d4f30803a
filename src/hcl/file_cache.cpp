#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "base/read_file.hpp"
#include "base/worker_pool.hpp"
#include "hcl/parser.hpp"
#include "hcl/text.hpp"

namespace kelvane::hcl {

ParseResult FileCache::ParseFile(const std::string& path) {
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  // A directory, a FIFO or a device is no configuration file: it cannot be read, and is never
  // waited on.
  auto bytes = base::ReadRegularFile(path);
  if (!bytes) {
    ParseResult failed;
    failed.diagnostics.AddError("Failed to read file",
                                fmt::format("The configuration file {} could not be read: {}.",
                                            QuoteText(path), bytes.error().What()),
                                std::nullopt);
    return failed;
  }
  return ParseBytes(std::move(*bytes), path);
}

ParseResult FileCache::ParseBytes(std::string bytes, const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return it->second;
  ParseResult result = ParseConfig(std::move(bytes), name);
  files_.emplace(name, result);
  return result;
}

void FileCache::ParseFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> todo;
  // The paths already in `todo` (views of `paths`' own strings), so that each is looked up in
  // constant time whatever the number of files.
  std::unordered_set<std::string_view> queued;
  queued.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!files_.contains(path) && queued.insert(path).second) {
      todo.push_back(path);
      // Names are interned here, in order, so that the run does not depend on which thread
      // gets to a file first.
      FileName interned(path);
    }
  }
  std::vector<std::optional<ParseResult>> results(todo.size());
  base::WorkerPool::Shared().Run(todo.size(), [&](std::size_t i) {
    if (auto bytes = base::ReadRegularFile(todo[i])) {
      results[i] = ParseConfig(std::move(*bytes), todo[i]);
    }
  });
  for (std::size_t i = 0; i < todo.size(); ++i) {
    if (results[i]) files_.emplace(todo[i], std::move(*results[i]));
  }
}

std::shared_ptr<const File> FileCache::Find(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.file;
}

std::shared_ptr<const File> FileCache::FindByRange(const Range& range) const {
  auto file = Find(range.filename.view());
  if (!file || !file->body) return nullptr;
  // Only the bytes matter to the overlap: the body's lines and columns are not worked out.
  const SourceRange& body = file->body->src_range;
  const Range body_bytes{file->filename, Pos{1, 1, body.start.byte}, Pos{1, 1, body.end.byte}};
  if (!body_bytes.Overlaps(range)) return nullptr;
  return file;
}

std::optional<std::string_view> FileCache::SourceText(const Range& range) const {
  auto file = Find(range.filename.view());
  if (!file) return std::nullopt;
  return file->SourceText(range);
}

}  // namespace kelvane::hcl
