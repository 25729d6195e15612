#include "watcher/timer_thread.h"

#include <optional>
#include <vector>

#include "watcher/decision_trace.h"
#include "watcher/keyboard_state.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_reading.h"
#include "watcher/watcher_context.h"

namespace kivo {

namespace {

// The keys of these presses that the keyboard has up. A question to the system, asked without
// the state lock.
std::vector<HeldPress> released_unseen(const std::vector<HeldPress>& presses) {
  std::vector<HeldPress> up;
  for (const HeldPress& press : presses) {
    if (keyboard_shows_up(press.chord.key_code)) up.push_back(press);
  }
  return up;
}

}  // namespace

void timer_loop(WatcherContext& watcher) {
  set_trace_source(TraceSource::Timer);
  WatcherStateSlot& slot = watcher.watcher_state;
  ActionList actions;
  std::optional<LockedWatcherState> state = slot.lock();
  while (state && watcher.watcher_running.load(std::memory_order_relaxed)) {
    uint64_t now = watcher.now_ms();
    if (take_due_permission_reading(state->permission(), now)) {
      state.reset();
      read_permission(watcher);
      state = slot.lock();
      continue;
    }
    if (std::optional<std::vector<KeyCode>> keys =
            due_second_key_reading(state->permission(), now)) {
      state.reset();
      read_held_keys_again(watcher, *keys);
      state = slot.lock();
      continue;
    }
    actions.clear();
    // A hold fires only for a key still down: Secure Input, or a permission away for a moment,
    // can hide its release from the tap.
    if (const std::vector<HeldPress> due = holds_due(**state, now); !due.empty()) {
      state.reset();
      const std::vector<HeldPress> up = released_unseen(due);
      state = slot.lock();
      if (!state) break;
      now = watcher.now_ms();
      end_released_presses(**state, up, now, actions);
    }
    const TimerPassRecord passed = timer_pass(**state, now, actions);
    if (!passed.empty() && tracing()) trace_timer_pass(passed);
    if (!actions.empty()) {
      perform_decision(watcher, std::move(*state), actions);
      state = slot.lock();
      continue;
    }
    state->wait_for_timer(timer_due(**state, state->permission()), watcher.engine_clock);
  }
}

}  // namespace kivo
