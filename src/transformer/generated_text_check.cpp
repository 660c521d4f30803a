#include "transformer/generated_text_check.hpp"

#include <algorithm>
#include <string>

#include "base/strings.hpp"
#include "hcl/parser.hpp"

namespace kelvane::transformer {
namespace {

// The first line of the top-level block that holds byte `offset`: the nearest line at or
// before it that starts in the first column and opens a block, without its "{".
std::string BlockHeaderAt(std::string_view text, std::size_t offset) {
  std::size_t end = std::min(text.find('\n', offset), text.size());
  while (true) {
    const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > 1 && line[0] != ' ' && line[0] != '\t' && line.back() == '{') {
      line.remove_suffix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      return std::string(line);
    }
    if (start == 0) return "";
    end = start - 1;
  }
}

}  // namespace

Result<void> CheckGeneratedHcl(std::string_view what, std::string_view text) {
  // One file name for every check: names are interned for the life of the process, and the
  // message below names `what` itself.
  const hcl::ParseResult parsed = hcl::ParseConfig(std::string(text), "generated.tf");
  for (const hcl::Diagnostic& diagnostic : parsed.diagnostics) {
    if (diagnostic.severity != hcl::Severity::kError) continue;
    std::string problem = diagnostic.summary;
    if (!diagnostic.detail.empty()) problem += "; " + diagnostic.detail;
    if (!diagnostic.subject) return Fail("generated {} is not valid HCL: {}", what, problem);
    const hcl::Pos& at = diagnostic.subject->start;
    const std::size_t offset = std::min(static_cast<std::size_t>(at.byte), text.size());
    const std::size_t newline = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view line =
        text.substr(line_start, std::min(text.find('\n', offset), text.size()) - line_start);
    return Fail("generated {} is not valid HCL: block {} at line {} ({}): {}", what,
                base::Quote(BlockHeaderAt(text, offset)), at.line, base::Quote(line), problem);
  }
  return {};
}

}  // namespace kelvane::transformer
