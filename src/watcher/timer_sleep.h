// How the timer thread sleeps: until its next deadline, a decision that brings one sooner, or a
// stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <optional>

#include "gestures/recogniser.h"
#include "watcher/engine_clock.h"
#include "watcher/permission_watch.h"

namespace kivo {

// Part of the state slot, guarded by the state lock; the timer sleeps on `wake` with that lock.
struct TimerSleep {
  std::condition_variable wake;
  bool waiting = false;
  std::optional<uint64_t> wakes_at;  // none: no deadline
};

// What the timer thread waits for next: the recogniser's deadlines, the permission's next
// reading and the keyboard's second one.
uint64_t timer_due(const WatcherState& state, const PermissionWatch& permission);

}  // namespace kivo
