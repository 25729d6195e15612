#include "watcher/permission_reading.h"

#include <string>
#include <utility>
#include <vector>

#include "watcher/decision_trace.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_watch.h"
#include "watcher/watcher_state.h"

namespace kivo {

namespace {

CommandError withdrawn() { return CommandError(std::string(ACCESSIBILITY_WITHDRAWN_TEXT)); }

}  // namespace

void plan_permission_readings(bool announced) {
  auto state = lock_watcher_state();
  if (!state) return;
  if (announced) state->permission().keys_to_compare = true;
  plan_permission_checks(state->permission(), now_ms());
  state->wake_timer_if_sooner();
}

void read_permission() {
  // A question to the system, asked without the lock.
  const bool trusted = AXIsProcessTrusted();
  bool recheck = false;
  {
    auto state = lock_watcher_state();
    if (!state) return;
    PermissionWatch& permission = state->permission();
    if (note_permission_reading(permission, trusted, now_ms()) == PermissionVerdict::Leave) {
      state.reset();
      stop_watcher(withdrawn());
      return;
    }
    if (!trusted) return;
    // Asking the keyboard races with a key-up still on its way to the tap, which it shows up
    // already, so it is asked only when something may have been missed (keys_to_compare, or the
    // tap left off). A key-up caught on its way then passes on its own.
    recheck = std::exchange(permission.keys_to_compare, false) || permission.tap_left_off;
    if (permission.tap_left_off) {
      permission.tap_left_off = false;
      // Under the state lock, which a stop takes to clear watcher_running before the main thread
      // takes the tap out: a tap turned on here is either taken out after or never turned on.
      const CFMachPortRef tap = event_tap.load();
      if (tap != nullptr && watcher_running.load(std::memory_order_relaxed)) {
        CGEventTapEnable(tap, true);
        if (tracing()) trace_tap("enabled");
      }
    }
  }
  if (recheck) recheck_held_keys();
}

bool permission_allows_tap_on() {
  const bool trusted = AXIsProcessTrusted();
  PermissionVerdict verdict = PermissionVerdict::Stay;
  {
    auto state = lock_watcher_state();
    if (!state) return trusted;
    PermissionWatch& permission = state->permission();
    verdict = note_permission_reading(permission, trusted, now_ms());
    // Turned on again without its permission, the tap would hold the user's input once more
    // until the system gives up on it again: a keyboard frozen a second at a time. It stays off
    // until a reading says the permission holds.
    if (!trusted) permission.tap_left_off = true;
    state->wake_timer_if_sooner();
  }
  // Inside the run loop: the stop is only asked for.
  if (verdict == PermissionVerdict::Leave) request_stop(withdrawn());
  return trusted;
}

void recheck_held_keys() {
  std::vector<KeyCode> keys;
  if (auto state = lock_watcher_state()) keys = keys_to_recheck(**state);
  std::vector<KeyCode> up;
  for (const KeyCode key_code : keys) {
    if (!CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, key_code)) up.push_back(key_code);
  }
  if (up.empty()) return;
  ActionList actions;
  auto state = lock_watcher_state();
  if (!state) return;
  end_released_keys(**state, up, now_ms(), actions);
  perform_decision(std::move(*state), actions);
}

}  // namespace kivo
