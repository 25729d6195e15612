// The watcher's process-wide state: the set-once WatcherState and EngineClock, the running flag,
// the tap and run-loop handles, and the hand-over that stops the main run loop.
//
// Threads: the main thread sets everything up before the control and timer threads start, so
// both see it; afterwards only the guarded fields of WatcherState and watcher_running change.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

#include "gestures/recogniser.h"
#include "platform/platform.h"
#include "protocol/command.h"
#include "watcher/permission_watch.h"

namespace kivo {

// Stored in integer field 42 (kCGEventSourceUserData, the field macOS keeps for the poster) of
// every event the watcher posts; an event carrying it passes the tap unrecognised. The bytes
// spell "kivo".
inline constexpr int64_t SELF_EVENT_TAG = 0x6B69766F;

// Key-down, key-up and the three mouse-button-downs: bits 1 << type.
inline constexpr CGEventMask EVENT_TAP_MASK =
    (CGEventMask{1} << kCGEventLeftMouseDown) | (CGEventMask{1} << kCGEventRightMouseDown) |
    (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp) |
    (CGEventMask{1} << kCGEventOtherMouseDown);
static_assert(EVENT_TAP_MASK == 0x2000C0A);
// Split between the two taps: the keys for the active one, the clicks for the listen-only one.
inline constexpr CGEventMask KEY_TAP_MASK =
    EVENT_TAP_MASK & ((CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp));
inline constexpr CGEventMask POINTER_TAP_MASK = EVENT_TAP_MASK & ~KEY_TAP_MASK;
static_assert(KEY_TAP_MASK == 0xC00 && POINTER_TAP_MASK == 0x200000A);

// Access to the WatcherState with the state lock held; the lock is released with this object.
class LockedWatcherState {
 public:
  LockedWatcherState(std::unique_lock<std::mutex> lock, WatcherState& state)
      : lock_(std::move(lock)), state_(&state) {}
  WatcherState& operator*() const { return *state_; }
  WatcherState* operator->() const { return state_; }
  // What the watcher knows of its Accessibility permission, guarded by the same lock.
  PermissionWatch& permission() const;

  // Takes this decision's place in the order of performing, then releases the state lock. The
  // returned lock is held while the decision's posts and lines are carried out, so that those
  // of the tap callback and of the timer follow one another in the order they were decided.
  // Wakes the timer first when the decision gave it something to do sooner.
  [[nodiscard]] std::unique_lock<std::mutex> release_in_order();

  // Wakes the timer thread when the state now has something for it sooner than it sleeps for.
  void wake_timer_if_sooner();

  // Timer thread only: releases the state lock until `deadline_ms` (a now_ms time; none: no
  // deadline), a decision that brings one sooner or a stop, then takes it again. May return
  // early; the caller looks again.
  void wait_for_timer(std::optional<uint64_t> deadline_ms);

 private:
  std::unique_lock<std::mutex> lock_;
  WatcherState* state_;
};

// Stores the state once per process; false (and the state discarded) when it was already set.
[[nodiscard]] bool install_watcher_state(WatcherState state);

// Locks the state lock and gives the state; nothing, and no lock taken, before it is installed.
std::optional<LockedWatcherState> lock_watcher_state();

// Stores the current instant of the monotonic clock once per process; false when already set.
[[nodiscard]] bool start_engine_clock();

// Whole milliseconds since start_engine_clock; 0 before it. Takes no lock.
uint64_t now_ms();

// Cleared by a stop and by the main thread after its run loop; the timer thread ends when it
// finds it false.
extern std::atomic<bool> watcher_running;

// What the timer thread waits for next: the recogniser's deadlines and the permission's next
// reading.
uint64_t timer_due(const WatcherState& state, const PermissionWatch& permission);

// Written once by start-up before the threads start. event_tap is the active tap, which the
// system may turn off.
extern std::atomic<CFMachPortRef> event_tap;
extern std::atomic<CFRunLoopRef> main_run_loop;
// The source of every event the watcher posts, from start-up until the timer has ended; null
// (the system's default source) outside a watcher.
extern std::atomic<CGEventSourceRef> event_source;

// The main thread runs its run loop only through this, so that a stop requested before the
// loop was entered is not lost. Returns once the loop has ended or was never entered.
void run_main_run_loop();

// Clears watcher_running, wakes the timer and asks the main run loop to stop. `failure` is what
// the command ends with (status 1), or with `out_of_memory` the allocation failure, whose text
// could not be made; the first stop asked for decides it. Any thread, the main thread inside its
// run loop included; returns at once.
void request_stop(std::optional<CommandError> failure = std::nullopt, bool out_of_memory = false);

// request_stop, then returns once the main thread has left its run loop. Not on the main thread.
void stop_watcher(std::optional<CommandError> failure = std::nullopt, bool out_of_memory = false);

// The failure a stop asked for, if any. Main thread, after its run loop.
std::optional<CommandError> watcher_failure();

// The failure that the exception being handled stands for: memory the system refused as the
// system says it ("Cannot allocate memory (os error 12)"), a failed system call likewise,
// anything else by its own text; none when not even the text could be made (memory ran out).
// REQUIRES: inside a catch.
std::optional<CommandError> failure_of_current_exception() noexcept;

// Runs the body of a watcher thread. An exception ends the watcher with its failure (the tap is
// then taken out of the event path first) instead of ending the process through std::terminate;
// `on_failure`, when given, runs first.
void run_guarded(void (*body)(), void (*on_failure)() = nullptr) noexcept;

}  // namespace kivo
