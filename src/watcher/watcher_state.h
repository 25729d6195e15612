// The slot that holds the watcher's WatcherState, set once, and the state lock that guards it.
//
// Threads: the main thread installs the state before the control and timer threads start, so
// both see it; afterwards only its guarded fields change.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "gestures/recogniser.h"
#include "watcher/permission_watch.h"
#include "watcher/timer_sleep.h"

namespace kivo {

class WatcherStateSlot;

// Access to the WatcherState with the state lock held; the lock is released with this object.
class LockedWatcherState {
 public:
  LockedWatcherState(std::unique_lock<std::mutex> lock, WatcherStateSlot& slot);
  WatcherState& operator*() const { return *state_; }
  WatcherState* operator->() const { return state_; }
  // What the watcher knows of its Accessibility permission, guarded by the same lock.
  PermissionWatch& permission() const;

  // Takes this decision's place in the order of performing, then releases the state lock. The
  // returned lock is held while the decision's posts and lines are carried out, so that those
  // of the tap callback and of the timer follow one another in the order they were decided.
  // Wakes the timer first when the decision gave it something to do sooner.
  [[nodiscard]] std::unique_lock<std::mutex> release_in_order();

  // Wakes the timer thread when the state now has something for it sooner than it sleeps for
  // (timer_sleep.cc).
  void wake_timer_if_sooner();

  // Timer thread only: releases the state lock until `deadline_ms` (a time of `clock`; none: no
  // deadline), a decision that brings one sooner or a stop, then takes it again. May return
  // early; the caller looks again (timer_sleep.cc).
  void wait_for_timer(std::optional<uint64_t> deadline_ms, const EngineClock& clock);

 private:
  std::unique_lock<std::mutex> lock_;
  WatcherStateSlot* slot_;
  WatcherState* state_;
};

// Set once; the state in it is never taken out again.
class WatcherStateSlot {
 public:
  // Stores the state; false (and the state discarded) when it was already set.
  [[nodiscard]] bool install(WatcherState state);

  // Locks the state lock and gives the state; nothing, and no lock taken, before it is
  // installed.
  [[nodiscard]] std::optional<LockedWatcherState> lock();

  // The state lock alone, for what else it guards (the stop's fields) whether or not the state
  // is installed.
  [[nodiscard]] std::unique_lock<std::mutex> lock_alone() { return std::unique_lock(state_lock_); }

  // Wakes the timer whatever it sleeps for (a stop).
  void wake_timer() { timer_.wake.notify_all(); }

 private:
  friend class LockedWatcherState;

  std::mutex state_lock_;
  std::atomic<bool> installed_{false};
  std::optional<WatcherState> state_;  // set once under state_lock_; its fields guarded by it
  PermissionWatch permission_;         // guarded by state_lock_
  // Taken while the state lock is still held and kept while performing; never the other way
  // round.
  std::mutex perform_order_lock_;
  TimerSleep timer_;  // guarded by state_lock_
};

}  // namespace kivo
