#include "watcher/watcher_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <new>
#include <string>
#include <system_error>

#include "watcher/uptime_clock.h"

namespace kivo {

std::atomic<bool> watcher_running{true};
std::atomic<CFMachPortRef> event_tap{nullptr};
std::atomic<CFRunLoopRef> main_run_loop{nullptr};
std::atomic<CGEventSourceRef> event_source{nullptr};

namespace {

// How long the stopping thread waits before it repeats a stop that may have been lost.
constexpr auto STOP_RETRY_INTERVAL = std::chrono::milliseconds(2);

// Never destroyed: detached threads may still use them while the process exits.
struct Shared {
  std::mutex state_lock;
  std::atomic<WatcherState*> state{nullptr};  // set once; the fields are guarded by state_lock
  PermissionWatch permission;                 // guarded by state_lock
  // Taken while the state lock is still held and kept while performing; never the other way
  // round.
  std::mutex perform_order_lock;

  // The timer thread sleeps on this with the state lock.
  std::condition_variable timer_wake;
  bool timer_waiting = false;              // guarded by state_lock
  std::optional<uint64_t> timer_wakes_at;  // guarded by state_lock; none: no deadline

  bool stop_requested = false;          // guarded by state_lock
  std::optional<CommandError> failure;  // guarded by state_lock; set by the first stop only
  bool out_of_memory = false;           // guarded by state_lock: a failure with no text yet

  std::atomic<bool> clock_set{false};
  std::atomic<bool> clock_ready{false};
  uint64_t clock_start_ns = 0;  // written once before clock_ready

  std::mutex loop_mutex;
  std::condition_variable loop_left_changed;
  bool loop_left = false;  // guarded by loop_mutex
};

Shared& shared() {
  static auto* const instance = new Shared();
  return *instance;
}

}  // namespace

bool install_watcher_state(WatcherState state) {
  Shared& s = shared();
  std::lock_guard lock(s.state_lock);
  if (s.state.load(std::memory_order_relaxed) != nullptr) return false;
  // Never freed, like the rest of the watcher's shared state.
  s.state.store(new WatcherState(std::move(state)), std::memory_order_release);
  return true;
}

std::optional<LockedWatcherState> lock_watcher_state() {
  Shared& s = shared();
  WatcherState* state = s.state.load(std::memory_order_acquire);
  if (state == nullptr) return std::nullopt;
  return LockedWatcherState(std::unique_lock(s.state_lock), *state);
}

std::unique_lock<std::mutex> LockedWatcherState::release_in_order() {
  wake_timer_if_sooner();
  std::unique_lock order(shared().perform_order_lock);
  lock_.unlock();
  return order;
}

PermissionWatch& LockedWatcherState::permission() const { return shared().permission; }

uint64_t timer_due(const WatcherState& state, const PermissionWatch& permission) {
  const uint64_t reading = next_permission_reading(permission);
  const std::optional<uint64_t> deadline = next_timer_deadline(state);
  return deadline ? std::min(*deadline, reading) : reading;
}

void LockedWatcherState::wake_timer_if_sooner() {
  Shared& s = shared();
  if (!s.timer_waiting) return;
  const uint64_t due = timer_due(*state_, s.permission);
  if (!s.timer_wakes_at || due < *s.timer_wakes_at) s.timer_wake.notify_all();
}

void LockedWatcherState::wait_for_timer(std::optional<uint64_t> deadline_ms) {
  Shared& s = shared();
  s.timer_waiting = true;
  s.timer_wakes_at = deadline_ms;
  if (!deadline_ms) {
    s.timer_wake.wait(lock_);
  } else if (s.clock_ready.load(std::memory_order_acquire)) {
    // The deadline on the watcher's own clock, as a span from now: the clock waits use may go
    // on while the Mac sleeps, and the watcher's does not, so a wait is only ever a span.
    const uint64_t due_ns = s.clock_start_ns + *deadline_ms * 1'000'000;
    const uint64_t now_ns = uptime_ns();
    if (due_ns > now_ns) s.timer_wake.wait_for(lock_, std::chrono::nanoseconds(due_ns - now_ns));
  }
  s.timer_waiting = false;
  s.timer_wakes_at.reset();
}

bool start_engine_clock() {
  Shared& s = shared();
  if (s.clock_set.exchange(true)) return false;
  s.clock_start_ns = uptime_ns();
  s.clock_ready.store(true, std::memory_order_release);
  return true;
}

uint64_t now_ms() {
  const Shared& s = shared();
  if (!s.clock_ready.load(std::memory_order_acquire)) return 0;
  const uint64_t now_ns = uptime_ns();
  if (now_ns <= s.clock_start_ns) return 0;
  return (now_ns - s.clock_start_ns) / 1'000'000;
}

// A stop can come at any moment after the threads start, and CFRunLoopStop is lost when the
// loop is not running at that instant. So the two sides meet like this: the stopping thread
// first clears watcher_running, then calls CFRunLoopStop again and again until the main thread
// reports that it has left the loop (loop_left). The main thread enters the loop only while
// watcher_running is set. Either it sees the flag cleared and never enters, or it enters and
// one of the repeated stops lands while the loop runs. Both end in loop_left being set, which
// ends the repeating.
void run_main_run_loop() {
  if (watcher_running.load(std::memory_order_relaxed)) CFRunLoopRun();
  Shared& s = shared();
  {
    std::lock_guard lock(s.loop_mutex);
    s.loop_left = true;
  }
  s.loop_left_changed.notify_all();
}

void request_stop(std::optional<CommandError> failure, bool out_of_memory) {
  Shared& s = shared();
  {
    // Under the state lock, so that the timer either sees the flag before it sleeps or is
    // already asleep when it is woken.
    std::lock_guard lock(s.state_lock);
    if (!s.stop_requested) {
      s.failure = std::move(failure);
      s.out_of_memory = out_of_memory;
    }
    s.stop_requested = true;
    watcher_running.store(false, std::memory_order_relaxed);
  }
  s.timer_wake.notify_all();
  if (const CFRunLoopRef loop = main_run_loop.load()) CFRunLoopStop(loop);
}

void stop_watcher(std::optional<CommandError> failure, bool out_of_memory) {
  request_stop(std::move(failure), out_of_memory);
  const CFRunLoopRef loop = main_run_loop.load();
  if (loop == nullptr) return;
  Shared& s = shared();
  std::unique_lock lock(s.loop_mutex);
  while (!s.loop_left) {
    lock.unlock();
    CFRunLoopStop(loop);
    lock.lock();
    s.loop_left_changed.wait_for(lock, STOP_RETRY_INTERVAL, [&s] { return s.loop_left; });
  }
}

std::optional<CommandError> watcher_failure() {
  Shared& s = shared();
  std::lock_guard lock(s.state_lock);
  // Made only now: there was no memory for it then. If there still is none, the front end
  // reports the allocation failure with the same text.
  if (s.out_of_memory) return os_error(ENOMEM);
  return s.failure;
}

std::optional<CommandError> failure_of_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return os_error(ENOMEM);
    } catch (const std::system_error& error) {
      if (error.code().category() == std::generic_category() ||
          error.code().category() == std::system_category()) {
        return os_error(error.code().value());
      }
      return CommandError(std::string("watcher failed: ") + error.what());
    } catch (const std::exception& error) {
      return CommandError(std::string("watcher failed: ") + error.what());
    } catch (...) {
      return CommandError("watcher failed");
    }
  } catch (...) {
    // Not even the failure's text could be made.
    return std::nullopt;
  }
}

void run_guarded(void (*body)(), void (*on_failure)()) noexcept {
  try {
    body();
  } catch (...) {
    std::optional<CommandError> failure = failure_of_current_exception();
    const bool out_of_memory = !failure;
    try {
      if (on_failure != nullptr) on_failure();
      stop_watcher(std::move(failure), out_of_memory);
    } catch (...) {
      // The thread primitives themselves failed: nothing more can be done from here, and the
      // thread ends rather than the process.
    }
  }
}

}  // namespace kivo
