#include "ax/messaging.h"

#include <algorithm>

namespace kivo {

namespace {

// The share of a timeout that a request must have waited to count as having waited it out.
constexpr float WAITED_OUT_SHARE = 0.9f;

}  // namespace

std::optional<MessagingTimeout> request_timeout(MessagingTimeout in_effect,
                                                std::chrono::steady_clock::duration time_left) {
  if (time_left < SHORTEST_REQUEST_TIMEOUT) return std::nullopt;
  return std::min(in_effect, std::chrono::duration_cast<MessagingTimeout>(time_left));
}

bool waited_out_timeout(AXError status, std::chrono::steady_clock::time_point start,
                        std::chrono::steady_clock::time_point end, MessagingTimeout timeout) {
  if (status != kAXErrorCannotComplete) return false;
  return std::chrono::duration_cast<MessagingTimeout>(end - start) >= WAITED_OUT_SHARE * timeout;
}

void CommandDeadline::bound_accessibility_requests() {
  if (const auto timeout = request_timeout(PROCESS_MESSAGING_TIMEOUT, time_left())) {
    (void)hold_process_timeout_to(*timeout);
  }
}

MessagingTimeout CommandDeadline::hold_process_timeout_to(MessagingTimeout timeout) {
  if (process_timeout_ <= timeout) return process_timeout_;
  if (!system_wide_) {
    auto made = CfRef::adopt(AXUIElementCreateSystemWide());
    if (!made) return process_timeout_;
    system_wide_ = std::move(*made);
  }
  if (AXUIElementSetMessagingTimeout(system_wide_->as<AXUIElementRef>(), timeout.count()) ==
      kAXErrorSuccess) {
    process_timeout_ = timeout;
  }
  return process_timeout_;
}

}  // namespace kivo
