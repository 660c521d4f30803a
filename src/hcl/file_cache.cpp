#include <fmt/core.h>

#include "base/read_file.hpp"
#include "hcl/parser.hpp"
#include "hcl/text.hpp"

namespace kelvane::hcl {
namespace {

// A directory, a FIFO or a device is no configuration file: it cannot be read, and is never
// waited on.
bool ReadWholeFile(const std::string& path, std::string& out) {
  auto bytes = base::ReadRegularFile(path);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

}  // namespace

ParseResult FileCache::ParseFile(const std::string& path) {
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    ParseResult failed;
    failed.diagnostics.AddError(
        "Failed to read file",
        fmt::format("The configuration file {} could not be read.", QuoteText(path)), std::nullopt);
    return failed;
  }
  return ParseBytes(std::move(bytes), path);
}

ParseResult FileCache::ParseBytes(std::string bytes, const std::string& name) {
  if (auto it = files_.find(name); it != files_.end()) return it->second;
  ParseResult result = ParseConfig(std::move(bytes), name);
  files_.emplace(name, result);
  return result;
}

std::shared_ptr<const File> FileCache::Find(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.file;
}

std::shared_ptr<const File> FileCache::FindByRange(const Range& range) const {
  auto file = Find(range.filename.view());
  if (!file || !file->body || !file->body->src_range.Overlaps(range)) return nullptr;
  return file;
}

std::optional<std::string_view> FileCache::SourceText(const Range& range) const {
  auto file = Find(range.filename.view());
  if (!file) return std::nullopt;
  return file->SourceText(range);
}

}  // namespace kelvane::hcl
