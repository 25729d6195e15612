#include "gestures/timer.h"

#include <thread>

#include "gestures/key_synthesis.h"
#include "gestures/watcher_state.h"

namespace kivo {

void timer_loop() {
  ActionList actions;
  while (watcher_running.load(std::memory_order_relaxed)) {
    // Missed ticks are not caught up: the period is the sleep plus the pass.
    std::this_thread::sleep_for(TICK);
    actions.clear();
    if (auto state = lock_watcher_state()) {
      timer_pass(**state, now_ms(), actions);
      perform_decision(std::move(*state), actions);
    }
  }
}

}  // namespace kivo
