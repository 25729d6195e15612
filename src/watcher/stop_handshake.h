// Stopping the watcher from any thread, and the hand-over that stops the main run loop.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "protocol/command.h"

namespace kivo {

struct WatcherContext;

// The stop's own fields; the first three are guarded by the state lock.
struct StopHandshake {
  bool stop_requested = false;
  std::optional<CommandError> failure;  // set by the first stop only
  bool out_of_memory = false;           // a failure with no text yet

  std::mutex loop_mutex;
  std::condition_variable loop_left_changed;
  bool loop_left = false;  // guarded by loop_mutex
};

// The main thread runs its run loop only through this, so that a stop requested before the
// loop was entered is not lost. Returns once the loop has ended or was never entered.
void run_main_run_loop(WatcherContext& watcher);

// Clears watcher_running, wakes the timer and asks the main run loop to stop. `failure` is what
// the command ends with (status 1), or with `out_of_memory` the allocation failure, whose text
// could not be made; the first stop asked for decides it. Any thread, the main thread inside its
// run loop included; returns at once.
void request_stop(WatcherContext& watcher, std::optional<CommandError> failure = std::nullopt,
                  bool out_of_memory = false);

// request_stop, then returns once the main thread has left its run loop. Not on the main thread.
void stop_watcher(WatcherContext& watcher, std::optional<CommandError> failure = std::nullopt,
                  bool out_of_memory = false);

// The failure a stop asked for, if any. Main thread, after its run loop.
std::optional<CommandError> watcher_failure(WatcherContext& watcher);

}  // namespace kivo
