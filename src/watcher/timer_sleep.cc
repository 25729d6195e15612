/*
 * Computes when the timer thread is next due and sleeps until then. The sleeper notes its wake
 * time under the state lock, so deciding threads can compare against it.
 */
#include "watcher/timer_sleep.h"

#include <algorithm>

#include "watcher/watcher_state.h"

namespace kivo {

uint64_t timer_due(const WatcherState& state, const PermissionWatch& permission) {
  uint64_t reading = next_permission_reading(permission);
  if (permission.keys_read_again_ms) reading = std::min(reading, *permission.keys_read_again_ms);
  const std::optional<uint64_t> deadline = next_timer_deadline(state);
  return deadline ? std::min(*deadline, reading) : reading;
}

void LockedWatcherState::wake_timer_if_sooner() {
  TimerSleep& timer = slot_->timer_;
  if (!timer.waiting) return;
  const uint64_t due = timer_due(*state_, slot_->permission_);
  // Asleep until 500, a due time of 400 notifies; 500 or later lets the sleep run out.
  if (!timer.wakes_at || due < *timer.wakes_at) timer.wake.notify_all();
}

void LockedWatcherState::wait_for_timer(std::optional<uint64_t> deadline_ms,
                                        const EngineClock& clock) {
  TimerSleep& timer = slot_->timer_;
  timer.waiting = true;
  timer.wakes_at = deadline_ms;
  if (!deadline_ms) {
    timer.wake.wait(lock_);
  } else if (const std::optional<std::chrono::nanoseconds> span = clock.time_until(*deadline_ms);
             span && span->count() > 0) {
    // A deadline already reached skips the wait, so the lock is never released here.
    timer.wake.wait_for(lock_, *span);
  }
  timer.waiting = false;
  timer.wakes_at.reset();
}

}  // namespace kivo
