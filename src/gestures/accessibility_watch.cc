#include "gestures/accessibility_watch.h"

#include <string>

#include "gestures/watcher_state.h"
#include "platform/cf_text.h"

namespace kivo {

namespace {

// Identifies the registration; the center never dereferences it.
constexpr char OBSERVER_TOKEN = 0;

// Main thread, inside its run loop.
void on_permission_changed(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                           CFDictionaryRef) {
  auto state = lock_watcher_state();
  if (!state) return;
  schedule_permission_checks(**state, now_ms());
  state->wake_timer_if_sooner();
}

}  // namespace

void schedule_permission_checks(WatcherState& state, uint64_t now_ms) {
  state.permission_checks_ms.clear();
  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) {
    state.permission_checks_ms.push_back(now_ms + delay);
  }
}

AccessibilityWatch::AccessibilityWatch() {
  Result<CfRef> name = cfstring_from_text(ACCESSIBILITY_NOTIFICATION);
  if (!name) return;
  name_ = std::move(*name);
  // Delivered even while the parent application is in the background.
  CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), &OBSERVER_TOKEN,
                                  on_permission_changed, name_->as<CFStringRef>(), nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

AccessibilityWatch::~AccessibilityWatch() {
  if (!name_) return;
  CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), &OBSERVER_TOKEN,
                                     name_->as<CFStringRef>(), nullptr);
}

void check_accessibility() {
  if (!AXIsProcessTrusted()) stop_watcher(CommandError(std::string(ACCESSIBILITY_WITHDRAWN_TEXT)));
}

}  // namespace kivo
