#pragma once

// Diagnostics: the errors and warnings that lexing, parsing and evaluation report. A diagnostic
// names what went wrong (summary), explains it (detail) and, usually, points at the source
// (subject range).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcl/pos.hpp"

namespace kelvane::hcl {

enum class Severity : unsigned char { kError, kWarning };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<Range> subject;  // the source the diagnostic is about
  std::optional<Range> context;  // a wider range around the subject, when useful

  // "file:line,col-col: summary; detail", or "summary; detail" without a subject.
  std::string String() const;
};

class Diagnostics {
 public:
  Diagnostics() = default;

  void Add(Diagnostic d) { items_.push_back(std::move(d)); }
  void AddError(std::string summary, std::string detail, std::optional<Range> subject,
                std::optional<Range> context = std::nullopt);
  void Append(const Diagnostics& other);
  // Replaces every subject and context range `r` with `fn(r)`.
  template <typename Fn>
  void MapRanges(Fn&& fn) {
    for (Diagnostic& d : items_) {
      if (d.subject) d.subject = fn(*d.subject);
      if (d.context) d.context = fn(*d.context);
    }
  }

  bool HasErrors() const;
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const Diagnostic& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // The first diagnostic's text, followed by ", and N other diagnostic(s)" when there are more;
  // "no diagnostics" when there are none.
  std::string String() const;

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace kelvane::hcl
