// The host window's message loop: posted messages go to the event handler
// (message 1 of its entry) on the main thread, one at a time.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "host/host_internal.h"
#include "platform/messages.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// How long a pump waits for a message before it looks at its condition
// again, so a condition that other threads make true is seen promptly.
constexpr std::chrono::milliseconds kConditionPoll(10);
constexpr uint32_t kRunPollMs = 50;

uint32_t WaitMs(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return ms <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(ms, kConditionPoll.count()));
}

}  // namespace

bool Host::Impl::Deliver(const plat::WindowMessage& message) {
  if (message.message == stopMessage) return false;
  if (!handler.loaded()) return false;  // nobody to deliver to: dropped
  plat::WindowMessage record = message;
  {
    FrameScope scope(*this, PushScratchFrame());
    int32_t status = 1;
    lastDeliveryResult = CallHandlerEntry(hostapi::kMessageCall, &record, &status);
  }
  if (recording) delivered.push_back(message.message);
  RethrowPending();
  return true;
}

plat::WindowHandle Host::window() const { return impl_->window; }

bool Host::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  impl_->RequireMainThread("PumpUntil");
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    plat::WindowMessage message{};
    if (plat::TakeWindowMessage(impl_->window, &message, WaitMs(deadline - now))) impl_->Deliver(message);
  }
}

int Host::PumpPending(std::chrono::milliseconds wait) {
  impl_->RequireMainThread("PumpPending");
  plat::WindowMessage message{};
  const auto waitMs = static_cast<uint32_t>(std::max<int64_t>(0, wait.count()));
  if (!plat::TakeWindowMessage(impl_->window, &message, waitMs)) return 0;
  // What is queued now, not what deliveries and other threads add meanwhile:
  // a handler that posts as it goes cannot keep this loop running.
  const size_t queued = plat::PendingWindowMessages(impl_->window);
  int delivered = impl_->Deliver(message) ? 1 : 0;
  for (size_t i = 0; i < queued && plat::TakeWindowMessage(impl_->window, &message, 0); ++i) {
    if (impl_->Deliver(message)) ++delivered;
  }
  return delivered;
}

void Host::Run() {
  impl_->RequireMainThread("Run");
  while (!impl_->stopRequested.load()) {
    plat::WindowMessage message{};
    if (plat::TakeWindowMessage(impl_->window, &message, kRunPollMs)) impl_->Deliver(message);
  }
  impl_->stopRequested.store(false);
}

void Host::Stop() {
  impl_->stopRequested.store(true);
  // Wakes a Run() that waits for a message; taken like any message, never
  // delivered.
  plat::PostWindowMessage(impl_->window, impl_->stopMessage, 0, 0);
}

const std::vector<uint32_t>& Host::deliveredMessages() const {
  if (!impl_->recording) throw std::logic_error("delivered messages are kept only while the history is recorded");
  return impl_->delivered;
}
int32_t Host::lastDeliveryResult() const { return impl_->lastDeliveryResult; }

}  // namespace host
