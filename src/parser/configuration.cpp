#include "parser/configuration.hpp"

#include "base/paths.hpp"

namespace kelvane::parser {

namespace {

// Calls `fn` with every stored block, kinds in iteration order, until it returns false.
template <typename... Lists, typename Fn>
void ForEachStored(Fn&& fn, const Lists&... lists) {
  auto visit_list = [&](const auto& list) {
    for (const auto& block : list) {
      if (!fn(block)) return false;
    }
    return true;
  };
  (visit_list(lists) && ...);
}

}  // namespace

template <typename Fn>
void TFConfiguration::VisitStored(Fn&& fn) const {
  // The kind order is part of the contract: look-ups by address find the first block in it.
  ForEachStored(fn, unclassified_, resources_, data_, module_calls_, providers_, variables_,
                locals_, outputs_, terraform_, moved_);
}

void TFConfiguration::IterTFBlocks(const Visitor& visit) const {
  VisitStored(
      [&](const auto& block) { return visit(block.GetHCLBlockAddress(), TFHCLBlock(block)); });
}

std::optional<TFHCLBlock> TFConfiguration::FindTFBlock(const HCLBlockAddress& address) const {
  // The same walk as IterTFBlocks, copying only the block that matches.
  std::optional<TFHCLBlock> found;
  VisitStored([&](const auto& block) {
    if (block.GetHCLBlockAddress() != address) return true;
    found.emplace(block);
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
