/*
 * Turns diagnostics into text and collects them in the order they were added. Diagnostics::String
 * shows only the first one in full, so the order of adding decides what a reader sees.
 */
#include "hcl/diagnostics.hpp"

#include <fmt/core.h>

namespace kelvane::hcl {

std::string Diagnostic::String() const {
  if (!subject) return fmt::format("{}; {}", summary, detail);
  return fmt::format("{}: {}; {}", subject->String(), summary, detail);
}

void Diagnostics::AddError(std::string summary, std::string detail, std::optional<Range> subject,
                           std::optional<Range> context) {
  items_.push_back(
      Diagnostic{Severity::kError, std::move(summary), std::move(detail), subject, context});
}

void Diagnostics::Append(const Diagnostics& other) {
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

bool Diagnostics::HasErrors() const {
  for (const Diagnostic& d : items_) {
    // Warnings are passed over, so a list can be non-empty and still have no errors.
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

std::string Diagnostics::String() const {
  if (items_.empty()) return "no diagnostics";
  std::string first = items_.front().String();
  if (items_.size() == 1) return first;
  // The first one is already shown, so three items give "and 2 other diagnostic(s)".
  return fmt::format("{}, and {} other diagnostic(s)", first, items_.size() - 1);
}

}  // namespace kelvane::hcl
