#include "base/context.hpp"

#include <csignal>
#include <thread>

namespace kelvane::base {

struct Context::State {
  std::atomic<bool> canceled{false};
  const std::atomic<int>* signal_flag = nullptr;
};

namespace {

// The number of the signal that asked the process to stop, 0 until one did. Err() of a context
// made by WithSignals then reads "interrupted by SIGINT" (or SIGTERM), an error that
// Is(CanceledError()).
std::atomic<int> g_signal_received{0};

extern "C" void OnTerminateSignal(int signal) { g_signal_received.store(signal); }

const Error& InterruptedError(int signal) {
  static const Error interrupt = Error::Wrapping("interrupted by SIGINT", CanceledError());
  static const Error terminate = Error::Wrapping("interrupted by SIGTERM", CanceledError());
  return signal == SIGTERM ? terminate : interrupt;
}

}  // namespace

const Error& CanceledError() {
  static const Error error("context canceled");
  return error;
}

const Error& DeadlineExceededError() {
  static const Error error("context deadline exceeded");
  return error;
}

Result<void> ProcessInterrupted() {
  if (const int signal = g_signal_received.load(); signal != 0) {
    return std::unexpected(InterruptedError(signal));
  }
  return {};
}

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithSignals() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    // The first signal asks the run to stop at its next safe point and clean up; a second one
    // ends the process at once, as if no handler were installed.
    action.sa_flags = SA_RESETHAND;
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
  return state_->canceled.load() ||
         (state_->signal_flag != nullptr && state_->signal_flag->load() != 0);
}

Result<void> Context::Err() const {
  if (state_->signal_flag != nullptr) KELVANE_CHECK(ProcessInterrupted());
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
