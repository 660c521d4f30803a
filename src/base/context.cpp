#include "base/context.hpp"

#include <csignal>
#include <thread>

namespace kelvane::base {

struct Context::State {
  std::atomic<bool> canceled{false};
  const std::atomic<bool>* signal_flag = nullptr;
};

namespace {

std::atomic<bool> g_signal_received{false};

extern "C" void OnTerminateSignal(int) { g_signal_received.store(true); }

}  // namespace

const Error& CanceledError() {
  static const Error error("context canceled");
  return error;
}

const Error& DeadlineExceededError() {
  static const Error error("context deadline exceeded");
  return error;
}

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithSignals() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }();
  (void)installed;
  Context ctx;
  ctx.state_->signal_flag = &g_signal_received;
  return ctx;
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = *this;
  if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
  return child;
}

struct Context::ValueNode {
  const ContextKey* key;
  std::any value;
  std::shared_ptr<const ValueNode> parent;
};

Context Context::WithValue(const ContextKey* key, std::any value) const {
  Context child = *this;
  child.values_ = std::make_shared<const ValueNode>(ValueNode{key, std::move(value), values_});
  return child;
}

const std::any* Context::Value(const ContextKey* key) const {
  for (const ValueNode* node = values_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key) return &node->value;
  }
  return nullptr;
}

void Context::Cancel() const { state_->canceled.store(true); }

bool Context::Canceled() const {
  return state_->canceled.load() || (state_->signal_flag != nullptr && state_->signal_flag->load());
}

Result<void> Context::Err() const {
  if (Canceled()) return std::unexpected(CanceledError());
  if (deadline_ && Clock::now() >= *deadline_) return std::unexpected(DeadlineExceededError());
  return {};
}

Result<void> Context::Sleep(Clock::duration duration) const {
  const auto until = Clock::now() + duration;
  constexpr auto kSlice = std::chrono::milliseconds(10);
  while (true) {
    if (auto err = Err(); !err) return err;
    const auto now = Clock::now();
    if (now >= until) return {};
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, until - now));
  }
}

}  // namespace kelvane::base
