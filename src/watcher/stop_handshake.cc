#include "watcher/stop_handshake.h"

#include <cerrno>
#include <chrono>

#include "watcher/watcher_context.h"

namespace kivo {

namespace {

// How long the stopping thread waits before it repeats a stop that may have been lost.
constexpr auto STOP_RETRY_INTERVAL = std::chrono::milliseconds(2);

}  // namespace

// A stop can come at any moment after the threads start, and CFRunLoopStop is lost when the
// loop is not running at that instant. So the two sides meet like this: the stopping thread
// first clears watcher_running, then calls CFRunLoopStop again and again until the main thread
// reports that it has left the loop (loop_left). The main thread enters the loop only while
// watcher_running is set. Either it sees the flag cleared and never enters, or it enters and
// one of the repeated stops lands while the loop runs. Both end in loop_left being set, which
// ends the repeating.
void run_main_run_loop(WatcherContext& watcher) {
  if (watcher.watcher_running.load(std::memory_order_relaxed)) CFRunLoopRun();
  StopHandshake& s = watcher.stop;
  {
    std::lock_guard lock(s.loop_mutex);
    s.loop_left = true;
  }
  s.loop_left_changed.notify_all();
}

void request_stop(WatcherContext& watcher, std::optional<CommandError> failure,
                  bool out_of_memory) {
  StopHandshake& s = watcher.stop;
  {
    // Under the state lock, so that the timer either sees the flag before it sleeps or is
    // already asleep when it is woken.
    const std::unique_lock lock = watcher.watcher_state.lock_alone();
    if (!s.stop_requested) {
      s.failure = std::move(failure);
      s.out_of_memory = out_of_memory;
    }
    s.stop_requested = true;
    watcher.watcher_running.store(false, std::memory_order_relaxed);
  }
  watcher.watcher_state.wake_timer();
  if (const CFRunLoopRef loop = watcher.main_run_loop.load()) CFRunLoopStop(loop);
}

void stop_watcher(WatcherContext& watcher, std::optional<CommandError> failure,
                  bool out_of_memory) {
  request_stop(watcher, std::move(failure), out_of_memory);
  const CFRunLoopRef loop = watcher.main_run_loop.load();
  if (loop == nullptr) return;
  StopHandshake& s = watcher.stop;
  std::unique_lock lock(s.loop_mutex);
  while (!s.loop_left) {
    lock.unlock();
    CFRunLoopStop(loop);
    lock.lock();
    s.loop_left_changed.wait_for(lock, STOP_RETRY_INTERVAL, [&s] { return s.loop_left; });
  }
}

std::optional<CommandError> watcher_failure(WatcherContext& watcher) {
  const std::unique_lock lock = watcher.watcher_state.lock_alone();
  // Made only now: there was no memory for it then. If there still is none, the front end
  // reports the allocation failure with the same text.
  if (watcher.stop.out_of_memory) return os_error(ENOMEM);
  return watcher.stop.failure;
}

}  // namespace kivo
