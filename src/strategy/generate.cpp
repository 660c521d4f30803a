/*
 * Builds import strategies from a parsed configuration. Both generators share one walk over its
 * blocks and differ only in the name and in the predicate that decides whether a module call stays
 * at the root. Randomness comes in as a function, so fixed draws can replace the process-wide
 * engine.
 */
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "parser/configuration.hpp"
#include "strategy/import_strategy.hpp"

namespace kelvane::strategy {
namespace {

constexpr int64_t kRandomNameBound = 1000;

using ModuleCallPredicate = std::function<bool(const parser::ModuleCallHCLBlock&)>;

ImportStrategy NewStrategyFromModuleCalls(const parser::TFConfiguration& config, std::string name,
                                          const ModuleCallPredicate& at_root) {
  ImportStrategy strategy;
  strategy.Version = std::string(kStrategyVersionV1);
  strategy.Name = std::move(name);
  // Made present even when no module call is found, so the document then says {} and not null.
  strategy.Assignments.emplace();
  if (config.RootBackendBlock() != nullptr) {
    strategy.RootBackend.Env = std::string(kDefaultRootBackendEnv);
  }
  config.IterTFBlocks([&](const parser::HCLBlockAddress& address, const parser::TFHCLBlock& block) {
    if (!address.IsModuleCallBlockAddress()) return true;
    const auto* module_call = block.As<parser::ModuleCallHCLBlock>();
    if (module_call == nullptr) return true;
    (*strategy.Assignments)[address] = Assignment{at_root(*module_call)};
    return true;
  });
  return strategy;
}

}  // namespace

RandomIntSource ProcessRandomSource() {
  return [](int64_t bound) -> int64_t {
    // Static, so all sources handed out share one engine; the lock is held while drawing because a
    // draw changes the engine's state.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    // Both ends are inclusive, hence bound - 1: a bound of 1000 draws 0 to 999. The bound must be
    // at least 1.
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(engine);
  };
}

std::string RandStrategyName(const RandomIntSource& random) {
  return "random-strategy-" + std::to_string(random(kRandomNameBound));
}

bool RandBool(const RandomIntSource& random) { return random(2) == 0; }

ImportStrategy NewLocalModulesAtRootRemoteModulesNestedStrategy(
    const Context&, const parser::TFConfiguration& config) {
  return NewStrategyFromModuleCalls(
      config, std::string(kLocalModulesAtRootRemoteModulesNestedStrategyName),
      [](const parser::ModuleCallHCLBlock& block) { return block.Meta().IsLocalPathModule(); });
}

ImportStrategy NewRandomStrategy(const Context&, const parser::TFConfiguration& config,
                                 const RandomIntSource& random) {
  // The name takes the first draw, before any coin, so a source with fixed draws must supply its
  // number first.
  std::string name = RandStrategyName(random);
  return NewStrategyFromModuleCalls(
      config, std::move(name), [&](const parser::ModuleCallHCLBlock&) { return RandBool(random); });
}

}  // namespace kelvane::strategy
