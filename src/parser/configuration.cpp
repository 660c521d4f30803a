/*
 * Presents the ten per-kind block lists as one ordered sequence. The first visit or look-up walks
 * the lists through VisitStored and builds an index of addresses and shared block copies, which
 * later calls read. TFBlocksCount works from the lists directly and does not build the index.
 */
#include "parser/configuration.hpp"

#include "base/paths.hpp"

namespace kelvane::parser {

namespace {

// Calls `fn` with every stored block, kinds in iteration order, until it returns false.
template <typename... Lists, typename Fn>
void ForEachStored(Fn&& fn, const Lists&... lists) {
  // Returning false ends only the current list; the && fold below then skips the remaining ones.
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

const TFConfiguration::BlockIndex& TFConfiguration::Index() const {
  if (index_) return *index_;
  auto index = std::make_unique<BlockIndex>();
  index->blocks.reserve(TFBlocksCount());
  index->first.reserve(TFBlocksCount());
  VisitStored([&](const auto& block) {
    HCLBlockAddress address = block.GetHCLBlockAddress();
    // Must run before the emplace_back, while size() is still this block's position and the
    // address has not been moved from. try_emplace keeps the earliest entry: addresses A, B, A map
    // A to 0 and B to 1, while all three blocks stay in the sequence.
    index->first.try_emplace(address, index->blocks.size());
    index->blocks.emplace_back(std::move(address), std::make_shared<const TFHCLBlock>(block));
    return true;
  });
  // Stored only once complete, so an exception during the walk leaves no partial index behind.
  index_ = std::move(index);
  return *index_;
}

void TFConfiguration::IterTFBlocks(const Visitor& visit) const {
  for (const auto& [address, block] : Index().blocks) {
    if (!visit(address, *block)) return;
  }
}

void TFConfiguration::IterSharedTFBlocks(const SharedVisitor& visit) const {
  for (const auto& [address, block] : Index().blocks) {
    if (!visit(address, block)) return;
  }
}

const TFHCLBlock* TFConfiguration::LookupTFBlock(const HCLBlockAddress& address) const {
  const BlockIndex& index = Index();
  auto it = index.first.find(address);
  return it == index.first.end() ? nullptr : index.blocks[it->second].second.get();
}

std::optional<TFHCLBlock> TFConfiguration::FindTFBlock(const HCLBlockAddress& address) const {
  const TFHCLBlock* block = LookupTFBlock(address);
  if (block == nullptr) return std::nullopt;
  return *block;
}

// Has to add up the same lists that VisitStored walks, since Index reserves its space from this
// number.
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
