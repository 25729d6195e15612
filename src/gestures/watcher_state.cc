#include "gestures/watcher_state.h"

#include <chrono>
#include <condition_variable>

#include "gestures/uptime_clock.h"

namespace kivo {

std::atomic<bool> watcher_running{true};
std::atomic<CFMachPortRef> event_tap{nullptr};
std::atomic<CFRunLoopRef> main_run_loop{nullptr};

namespace {

// How long the stopping thread waits before it repeats a stop that may have been lost.
constexpr auto STOP_RETRY_INTERVAL = std::chrono::milliseconds(2);

// Never destroyed: detached threads may still use them while the process exits.
struct Shared {
  std::mutex state_lock;
  std::atomic<WatcherState*> state{nullptr};  // set once; the fields are guarded by state_lock
  // Taken while the state lock is still held and kept while performing; never the other way
  // round.
  std::mutex perform_order_lock;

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
  std::unique_lock order(shared().perform_order_lock);
  lock_.unlock();
  return order;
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

void stop_watcher() {
  watcher_running.store(false, std::memory_order_relaxed);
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

}  // namespace kivo
