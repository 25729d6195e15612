// Everything the watcher's threads share: the state slot and its lock, the clock, the running
// flag, the taps' and run loop's handles, the event source and the stop's hand-over.
//
// One of these is the process's (process_watcher); only the threads' entry points take it, each
// once (the tap's and the observer's user-info pointers carry it), and hand it down, so that a
// test may build its own.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "watcher/engine_clock.h"
#include "watcher/stop_handshake.h"
#include "watcher/watcher_state.h"

namespace kivo {

struct WatcherContext {
  WatcherStateSlot watcher_state;
  EngineClock engine_clock;
  // Cleared by a stop and by the main thread after its run loop; the timer thread ends when it
  // finds it false.
  std::atomic<bool> watcher_running{true};
  // Written once by start-up before the threads start. event_tap is the active tap, which the
  // system may turn off.
  std::atomic<CFMachPortRef> event_tap{nullptr};
  std::atomic<CFRunLoopRef> main_run_loop{nullptr};
  // The source of every event the watcher posts, from start-up until the timer has ended; null
  // (the system's default source) outside a watcher.
  std::atomic<CGEventSourceRef> event_source{nullptr};
  StopHandshake stop;

  uint64_t now_ms() const { return engine_clock.now_ms(); }
};

// The process's own, never destroyed: detached threads may still use it while the process
// exits. Start-up only; everything else is handed the context.
WatcherContext& process_watcher();

}  // namespace kivo
