/*
 * Decides when the Accessibility permission is read again and when its loss counts. Planned checks
 * are kept as sorted times beside one repeating poll time, and whichever comes first is the next
 * reading. One untrusted reading is not enough: a later one must bear it out, with no trusted
 * reading between, before the verdict is Leave.
 */
#include "gestures/accessibility_watch.h"

#include <algorithm>

#include "gestures/permission_reading.h"
#include "gestures/recogniser.h"
#include "gestures/watcher_state.h"
#include "platform/cf_text.h"

namespace kivo {

namespace {

// Identifies the registration; the center never dereferences it.
constexpr char OBSERVER_TOKEN = 0;

// Main thread, inside its run loop.
void on_permission_changed(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                           CFDictionaryRef) {
  plan_permission_readings(true);
}

}  // namespace

// Merges with the times already planned, in order and without doubles. A call at 10000 plans
// 10250, 10600, 11000 and 11500; another at 10350 adds 10950, 11350 and 11850, since 10600 is
// already there.
void plan_permission_checks(PermissionWatch& watch, uint64_t now_ms) {
  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) {
    const uint64_t at = now_ms + delay;
    const auto place = std::lower_bound(watch.checks_ms.begin(), watch.checks_ms.end(), at);
    if (place == watch.checks_ms.end() || *place != at) watch.checks_ms.insert(place, at);
  }
}

uint64_t next_permission_reading(const PermissionWatch& watch) {
  return watch.checks_ms.empty() ? watch.next_poll_ms
                                 : std::min(watch.checks_ms.front(), watch.next_poll_ms);
}

bool take_due_permission_reading(PermissionWatch& watch, uint64_t now_ms) {
  if (next_permission_reading(watch) > now_ms) return false;
  // One reading answers all overdue checks, and the poll counts from now, so a late caller does
  // not make a run of readings to catch up.
  std::erase_if(watch.checks_ms, [now_ms](uint64_t at) { return at <= now_ms; });
  watch.next_poll_ms = now_ms + PERMISSION_POLL_MS;
  return true;
}

PermissionVerdict note_permission_reading(PermissionWatch& watch, bool trusted, uint64_t now_ms) {
  if (trusted) {
    watch.untrusted_since_ms.reset();
    return PermissionVerdict::Stay;
  }
  if (!watch.untrusted_since_ms) {
    watch.untrusted_since_ms = now_ms;
    // Plans a reading for the moment the loss can be confirmed, instead of leaving it to the next
    // poll.
    const uint64_t confirm_at = now_ms + PERMISSION_CONFIRM_MS;
    watch.checks_ms.insert(
        std::lower_bound(watch.checks_ms.begin(), watch.checks_ms.end(), confirm_at), confirm_at);
    return PermissionVerdict::Stay;
  }
  return elapsed_ms(*watch.untrusted_since_ms, now_ms) >= PERMISSION_CONFIRM_MS
             ? PermissionVerdict::Leave
             : PermissionVerdict::Stay;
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
  // An empty name_ means that the constructor registered nothing.
  if (!name_) return;
  CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), &OBSERVER_TOKEN,
                                     name_->as<CFStringRef>(), nullptr);
}

}  // namespace kivo
