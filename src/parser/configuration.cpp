#include "parser/configuration.hpp"

#include "base/paths.hpp"

namespace kelvane::parser {

namespace {

// Visits one list; false when the visitor asked to stop.
template <typename List>
bool VisitList(const List& list, const TFConfiguration::Visitor& visit) {
  for (const auto& block : list) {
    if (!visit(block.GetHCLBlockAddress(), TFHCLBlock(block))) return false;
  }
  return true;
}

}  // namespace

void TFConfiguration::IterTFBlocks(const Visitor& visit) const {
  // The kind order is part of the contract: look-ups by address find the first block in it.
  VisitList(unclassified_, visit) && VisitList(resources_, visit) && VisitList(data_, visit) &&
      VisitList(module_calls_, visit) && VisitList(providers_, visit) &&
      VisitList(variables_, visit) && VisitList(locals_, visit) && VisitList(outputs_, visit) &&
      VisitList(terraform_, visit) && VisitList(moved_, visit);
}

std::optional<TFHCLBlock> TFConfiguration::FindTFBlock(const HCLBlockAddress& address) const {
  std::optional<TFHCLBlock> found;
  IterTFBlocks([&](const HCLBlockAddress& candidate, const TFHCLBlock& block) {
    if (candidate != address) return true;
    found = block;
    return false;
  });
  return found;
}

size_t TFConfiguration::TFBlocksCount() const {
  return unclassified_.size() + resources_.size() + data_.size() + module_calls_.size() +
         providers_.size() + variables_.size() + locals_.size() + outputs_.size() +
         terraform_.size() + moved_.size();
}

Result<ExtraFileMap> TFConfiguration::GetExtraFiles(const Context& ctx) const {
  return OpenExtraFiles(ctx, scanner_);
}

std::string TFConfiguration::GetSourceDirBasename() const {
  return base::paths::Base(scanner_.source_absolute_path);
}

}  // namespace kelvane::parser
