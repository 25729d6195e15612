/*
 * Planned readings sit in a sorted list beside one rolling poll time, and the earlier of the two
 * decides when to read. Taking a due reading clears the list up to now and restarts the poll.
 * Noting an answer may add a confirming reading to that list.
 */
#include "watcher/permission_watch.h"

#include <algorithm>

#include "gestures/recogniser.h"

namespace kivo {

void plan_permission_checks(PermissionWatch& watch, uint64_t now_ms) {
  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) {
    const uint64_t at = now_ms + delay;
    const auto place = std::lower_bound(watch.checks_ms.begin(), watch.checks_ms.end(), at);
    // Notifications at 0 and 400 both ask for 1000, which is kept once.
    if (place == watch.checks_ms.end() || *place != at) watch.checks_ms.insert(place, at);
  }
}

uint64_t next_permission_reading(const PermissionWatch& watch) {
  return watch.checks_ms.empty() ? watch.next_poll_ms
                                 : std::min(watch.checks_ms.front(), watch.next_poll_ms);
}

bool take_due_permission_reading(PermissionWatch& watch, uint64_t now_ms) {
  if (next_permission_reading(watch) > now_ms) return false;
  std::erase_if(watch.checks_ms, [now_ms](uint64_t at) { return at <= now_ms; });
  // Tested before the next line moves the poll time past now.
  if (watch.next_poll_ms <= now_ms) watch.keys_to_compare = true;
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
    const uint64_t confirm_at = now_ms + PERMISSION_CONFIRM_MS;
    watch.checks_ms.insert(
        std::lower_bound(watch.checks_ms.begin(), watch.checks_ms.end(), confirm_at), confirm_at);
    return PermissionVerdict::Stay;
  }
  // After a first refusal at 1000, one at 1250 stays and one at 1600 leaves.
  return elapsed_ms(*watch.untrusted_since_ms, now_ms) >= PERMISSION_CONFIRM_MS
             ? PermissionVerdict::Leave
             : PermissionVerdict::Stay;
}

}  // namespace kivo
