#include "watcher/permission_watch.h"

#include <algorithm>
#include <utility>

#include "gestures/recogniser.h"

namespace kivo {

namespace {

void plan_reading(PermissionWatch& watch, uint64_t at) {
  const auto place = std::lower_bound(watch.checks_ms.begin(), watch.checks_ms.end(), at);
  if (place == watch.checks_ms.end() || *place != at) watch.checks_ms.insert(place, at);
}

}  // namespace

void plan_permission_checks(PermissionWatch& watch, uint64_t now_ms) {
  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) plan_reading(watch, now_ms + delay);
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

void note_tap_turned_off(PermissionWatch& watch) { watch.tap_left_off = true; }

PermissionStep note_permission_reading(PermissionWatch& watch, bool holds, uint64_t now_ms) {
  PermissionStep step;
  if (holds) {
    // Off for want of the permission (turned off by the system, or by a reading that said it
    // may be gone), the tap let key-ups go past unseen.
    step.compare_keys = std::exchange(watch.keys_to_compare, false) || watch.tap_left_off;
    step.tap_on = std::exchange(watch.tap_left_off, false);
    watch.untrusted_since_ms.reset();
    return step;
  }
  if (!watch.untrusted_since_ms) {
    watch.untrusted_since_ms = now_ms;
    for (const uint64_t delay : PERMISSION_DOUBT_READINGS_MS) plan_reading(watch, now_ms + delay);
    plan_reading(watch, now_ms + PERMISSION_CONFIRM_MS);
  } else if (elapsed_ms(*watch.untrusted_since_ms, now_ms) >= PERMISSION_CONFIRM_MS) {
    step.verdict = PermissionVerdict::Gone;
    return step;
  }
  step.verdict = PermissionVerdict::MayBeGone;
  step.tap_off = !std::exchange(watch.tap_left_off, true);
  return step;
}

void plan_second_key_reading(PermissionWatch& watch, const std::vector<KeyCode>& up,
                             uint64_t now_ms) {
  if (up.empty()) return;
  for (const KeyCode key_code : up) {
    if (std::find(watch.keys_read_up.begin(), watch.keys_read_up.end(), key_code) ==
        watch.keys_read_up.end()) {
      watch.keys_read_up.push_back(key_code);
    }
  }
  watch.keys_read_again_ms = now_ms + KEY_READ_AGAIN_MS;
}

void note_key_event_seen(PermissionWatch& watch, KeyCode key_code) {
  std::erase(watch.keys_read_up, key_code);
}

std::optional<std::vector<KeyCode>> due_second_key_reading(const PermissionWatch& watch,
                                                           uint64_t now_ms) {
  if (!watch.keys_read_again_ms || *watch.keys_read_again_ms > now_ms) return std::nullopt;
  return watch.keys_read_up;
}

std::vector<KeyCode> end_second_key_reading(PermissionWatch& watch,
                                            const std::vector<KeyCode>& up) {
  std::vector<KeyCode> released;
  for (const KeyCode key_code : up) {
    if (std::find(watch.keys_read_up.begin(), watch.keys_read_up.end(), key_code) !=
        watch.keys_read_up.end()) {
      released.push_back(key_code);
    }
  }
  watch.keys_read_up.clear();
  watch.keys_read_again_ms.reset();
  return released;
}

}  // namespace kivo
