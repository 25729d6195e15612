#include "watcher/permission_reading.h"

#include <string>
#include <utility>

#include "platform/cf_ref.h"
#include "watcher/decision_trace.h"
#include "watcher/keyboard_state.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_watch.h"
#include "watcher/tap_events.h"

namespace kivo {

namespace {

CommandError withdrawn() { return CommandError(std::string(ACCESSIBILITY_WITHDRAWN_TEXT)); }

CGEventRef pass_untouched(CGEventTapProxy, CGEventType, CGEventRef event, void*) { return event; }

// Whether the window server lets this process filter key events now, which it checks live when
// a tap is made (AXIsProcessTrusted may answer late, or what it answered first for the life of
// the process). The probe is an active tap for key events alone: one the process may not filter
// comes without its key events, which leaves it nothing, so it is null, as the watcher's own key
// tap would be. Made enabled, it is disabled and invalidated at once and released, never added
// to a run loop: an event that reached it in that moment goes on.
bool probe_tap_made() {
  auto probe = CfRef::adopt(CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap,
                                             kCGEventTapOptionDefault, KEY_TAP_MASK, pass_untouched,
                                             nullptr));
  if (!probe) return false;
  CGEventTapEnable(probe->as<CFMachPortRef>(), false);
  CFMachPortInvalidate(probe->as<CFMachPortRef>());
  return true;
}

// Whether the process still holds the permission. A question to the system, asked without the
// lock. The window server may refuse a tap for want of something else (memory, ports) too: a
// refused probe is made once more before the answer is no.
bool permission_holds() { return probe_tap_made() || probe_tap_made(); }

// Turns the tap off or on as a reading decided. REQUIRES: the state lock held, which a stop takes
// to clear watcher_running before the main thread takes the tap out: a tap turned on here is
// either taken out after or never turned on.
void turn_tap(WatcherContext& watcher, bool on) {
  const CFMachPortRef tap = watcher.event_tap.load();
  if (tap == nullptr || !watcher.watcher_running.load(std::memory_order_relaxed)) return;
  CGEventTapEnable(tap, on);
  if (!tracing()) return;
  if (on) {
    trace_tap("enabled");
  } else {
    trace_tap("disabled", "permission");
  }
}

// Carries out a reading's step under the state lock; gives the step.
PermissionStep act_on_reading(WatcherContext& watcher, LockedWatcherState& state, bool holds) {
  const PermissionStep step = note_permission_reading(state.permission(), holds, watcher.now_ms());
  if (step.tap_off) turn_tap(watcher, false);
  if (step.tap_on) {
    // What the watcher posted while the tap was off went past it and never comes back through
    // it: the keys typed from now on need not wait behind those posts.
    state->posted_keys.clear();
    turn_tap(watcher, true);
  }
  state.wake_timer_if_sooner();
  return step;
}

}  // namespace

void plan_permission_readings(WatcherContext& watcher, bool announced) {
  auto state = watcher.watcher_state.lock();
  if (!state) return;
  if (announced) state->permission().keys_to_compare = true;
  plan_permission_checks(state->permission(), watcher.now_ms());
  state->wake_timer_if_sooner();
}

void read_permission(WatcherContext& watcher) {
  const bool holds = permission_holds();
  PermissionStep step;
  {
    auto state = watcher.watcher_state.lock();
    if (!state) return;
    step = act_on_reading(watcher, *state, holds);
  }
  if (step.verdict == PermissionVerdict::Gone) {
    stop_watcher(watcher, withdrawn());
    return;
  }
  if (step.compare_keys) compare_held_keys(watcher);
}

void read_permission_after_tap_turned_off(WatcherContext& watcher) {
  const bool holds = permission_holds();
  PermissionStep step;
  {
    auto state = watcher.watcher_state.lock();
    if (!state) return;
    // Turned on again without its permission, the tap would hold the user's input once more
    // until the system gives up on it again: a keyboard frozen a second at a time. It stays off
    // until a reading says the permission holds.
    note_tap_turned_off(state->permission());
    step = act_on_reading(watcher, *state, holds);
  }
  // Inside the run loop: the stop is only asked for.
  if (step.verdict == PermissionVerdict::Gone) {
    request_stop(watcher, withdrawn());
    return;
  }
  if (step.compare_keys) compare_held_keys(watcher);
}

void compare_held_keys(WatcherContext& watcher) {
  std::vector<KeyCode> keys;
  if (auto state = watcher.watcher_state.lock()) keys = keys_to_recheck(**state);
  std::vector<KeyCode> up;
  for (const KeyCode key_code : keys) {
    if (keyboard_shows_up(key_code)) up.push_back(key_code);
  }
  if (up.empty()) return;
  auto state = watcher.watcher_state.lock();
  if (!state) return;
  plan_second_key_reading(state->permission(), up, watcher.now_ms());
  state->wake_timer_if_sooner();
}

void read_held_keys_again(WatcherContext& watcher, const std::vector<KeyCode>& keys) {
  std::vector<KeyCode> up;
  for (const KeyCode key_code : keys) {
    if (keyboard_shows_up(key_code)) up.push_back(key_code);
  }
  auto state = watcher.watcher_state.lock();
  if (!state) return;
  const std::vector<KeyCode> released = end_second_key_reading(state->permission(), up);
  if (released.empty()) return;
  ActionList actions;
  end_released_keys(**state, released, watcher.now_ms(), actions);
  perform_decision(watcher, std::move(*state), actions);
}

}  // namespace kivo
