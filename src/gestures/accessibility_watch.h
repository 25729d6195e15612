// Noticing that the user took the Accessibility permission away while the watcher runs.
//
// A tap that has lost its permission stays in the event path: the system no longer gives it keys
// but holds every click at it a while. So the watcher must end then. macOS posts the distributed
// notification "com.apple.accessibility.api" whenever a permission under Privacy & Security >
// Accessibility changes (for any application), and AXIsProcessTrusted goes on answering the old
// value for a while after the change. The notification therefore only schedules a few checks over
// the next seconds, which the timer thread makes: while nothing changes, nothing is checked and
// nothing wakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gestures/recogniser.h"
#include "platform/cf_ref.h"

namespace kivo {

inline constexpr std::string_view ACCESSIBILITY_WITHDRAWN_TEXT =
    "Accessibility permission was withdrawn";
inline constexpr std::string_view ACCESSIBILITY_NOTIFICATION = "com.apple.accessibility.api";
// After a notification, the permission is checked this long after it; the last check comes
// early enough for the watcher to be gone within two seconds of the change.
inline constexpr uint64_t PERMISSION_CHECK_DELAYS_MS[] = {250, 600, 1000, 1500};

// The checks after a notification at `now_ms`, replacing those still to come.
void schedule_permission_checks(WatcherState& state, uint64_t now_ms);

// The observer of the notification, registered on the calling thread (the main thread, whose run
// loop delivers it) and removed with this object. Without a name to register under (no memory
// for it) the watcher works on without noticing a withdrawal.
class AccessibilityWatch final {
 public:
  AccessibilityWatch();
  ~AccessibilityWatch();
  AccessibilityWatch(const AccessibilityWatch&) = delete;
  AccessibilityWatch& operator=(const AccessibilityWatch&) = delete;

 private:
  std::optional<CfRef> name_;
};

// Timer thread, without the state lock: asks the system, and stops the watcher with
// ACCESSIBILITY_WITHDRAWN_TEXT when the permission is gone.
void check_accessibility();

}  // namespace kivo
