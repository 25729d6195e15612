// The recogniser's decisions on a two-entry table: the time of one call (median and 99th
// percentile, from batches of calls) and how many heap allocations one call makes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "gestures/recogniser.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Not inlined, so that the compiler pairs the replaced operators and not malloc with delete.
[[gnu::noinline]] void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kivo {
namespace {

constexpr int BATCH = 16;  // calls timed together, so the clock's cost stays small
constexpr int ALLOCATION_CALLS = 10000;
constexpr KeyCode KEY_J = 38, KEY_K = 40;
constexpr uint64_t CTRL = 0x40000;

WatcherState two_entry_state() {
  Result<GestureTable, CommandError> table =
      build_gesture_table("double:Control+KeyK", "hold:Space");
  WatcherState state;
  if (table) state.chord_table = std::move(*table);
  return state;
}

// Times `call` in batches and reports the per-call median and 99th percentile, and the heap
// allocations per call counted over further calls.
template <typename Call>
void measure(benchmark::State& state, Call call) {
  std::vector<double> per_call_ns;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCH; ++i) call();
    const auto end = std::chrono::steady_clock::now();
    per_call_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / BATCH);
  }
  const uint64_t before = allocations.load();
  for (int i = 0; i < ALLOCATION_CALLS; ++i) call();
  const uint64_t made = allocations.load() - before;

  std::sort(per_call_ns.begin(), per_call_ns.end());
  const auto at = [&](double q) { return per_call_ns[size_t(q * (per_call_ns.size() - 1))]; };
  state.counters["median_ns"] = at(0.5);
  state.counters["p99_ns"] = at(0.99);
  state.counters["allocs_per_call"] = double(made) / ALLOCATION_CALLS;
  state.SetItemsProcessed(int64_t(per_call_ns.size()) * BATCH);
}

// One key pressed and released over and over, a millisecond apart; the action list is reused as
// the watcher would reuse it.
void measure_presses(benchmark::State& state, WatcherState& watcher, KeyCode key, uint64_t flags) {
  ActionList actions;
  uint64_t now = 0;
  bool down = true;
  measure(state, [&] {
    actions.clear();
    benchmark::DoNotOptimize(decide_key_event(watcher, {key, flags, false, down}, ++now, actions));
    down = !down;
  });
}

// No action: a key that is no chord goes down and up while nothing is held back.
void BM_KeyOtherKey(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  measure_presses(state, watcher, KEY_J, 0);
}
BENCHMARK(BM_KeyOtherKey);

// No action: Space, a hold chord, pressed and released before the hold.
void BM_KeySpaceTap(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  measure_presses(state, watcher, SPACE_KEY_CODE, 0);
}
BENCHMARK(BM_KeySpaceTap);

// Actions: Control+K pressed twice, so every fourth call fires the double gesture.
void BM_KeyDoubleGesture(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  measure_presses(state, watcher, KEY_K, CTRL);
}
BENCHMARK(BM_KeyDoubleGesture);

// Actions: a picker digit pressed and released; its key-down stores the key in `consumed_keys`,
// which allocates a node of the set.
void BM_KeyPickerDigit(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  watcher.picker_active = true;
  measure_presses(state, watcher, 18, 0);
}
BENCHMARK(BM_KeyPickerDigit);

// No action: a timer pass with nothing held and nothing held back.
void BM_TimerIdle(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  ActionList actions;
  uint64_t now = 0;
  measure(state, [&] { timer_pass(watcher, ++now, actions); });
}
BENCHMARK(BM_TimerIdle);

// No action: a timer pass while Space is held short of its hold and a tap waits for its window.
void BM_TimerWaiting(benchmark::State& state) {
  WatcherState watcher = two_entry_state();
  ActionList actions;
  watcher.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL}).pending_tap_ms = 1000;
  ChordEntry& space = watcher.chord_table.at(SPACE_CHORD);
  space.is_down = true;
  space.hold_started_ms = 1000;
  measure(state, [&] { timer_pass(watcher, 1100, actions); });
  if (!actions.empty()) state.SkipWithError("the pass collected an action");
}
BENCHMARK(BM_TimerWaiting);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();
