/*
 * Runs the timer thread: each turn either does one due accessibility check, carries out what a
 * pass decided, or waits for the next deadline. The first two give up the state lock, so the loop
 * takes it again and starts over with a fresh clock reading.
 */
#include "gestures/timer.h"

#include "gestures/accessibility_watch.h"
#include "gestures/key_synthesis.h"
#include "gestures/watcher_state.h"

namespace kivo {

void timer_loop() {
  ActionList actions;
  std::optional<LockedWatcherState> state = lock_watcher_state();
  while (state && watcher_running.load(std::memory_order_relaxed)) {
    const uint64_t now = now_ms();
    std::vector<uint64_t>& checks = (*state)->permission_checks_ms;
    if (!checks.empty() && checks.front() <= now) {
      // Removed while the lock is still held, so that this check runs once; `checks` refers into
      // the locked state and must not be used after the reset.
      checks.erase(checks.begin());
      // A question to the system, asked without the lock.
      state.reset();
      check_accessibility();
      state = lock_watcher_state();
      continue;
    }
    actions.clear();
    timer_pass(**state, now, actions);
    if (!actions.empty()) {
      perform_decision(std::move(*state), actions);
      state = lock_watcher_state();
      continue;
    }
    state->wait_for_timer(timer_due(**state));
  }
}

}  // namespace kivo
