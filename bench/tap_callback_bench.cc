// The tap callback's own time on the simulated desktop (median and 99th percentile of single
// calls, in µs), while the parent reads standard output and while it has stopped reading and the
// pipe is full, and with the decision trace written to a file. The callback runs on the path of
// every key of the user's session: its time must not depend on the parent, and a trace may cost
// it only the queueing of its lines.
//
// One cycle of events: a picker digit pressed and released (a select line), a double press of
// Control+K (an invoke line), a tap of Control+K given back when J goes down (a cancel line, a
// keystroke posted at the tap, J going on), three tagged events of the watcher's own, and J
// released.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standalone/files.h"
#include "watcher/decision_trace.h"
#include "watcher/event_output.h"
#include "watcher/tap_callback.h"
#include "watcher/tap_events.h"
#include "watcher/watcher_context.h"

namespace kivo {
namespace {

constexpr int CYCLES = 20000;
constexpr int CYCLE_LENGTH = 13;
constexpr KeyCode DIGIT_1 = 18, KEY_J = 38, KEY_K = 40;
constexpr CGEventFlags CTRL = kCGEventFlagMaskControl;

struct TapEvent {
  CGEventType type;
  CGEventRef event;
};

CGEventRef key_event(KeyCode key, bool down, CGEventFlags flags, bool own = false) {
  const CGEventRef event = CGEventCreateKeyboardEvent(nullptr, key, down);
  CGEventSetFlags(event, flags);
  if (own) {
    CGEventSetIntegerValueField(event, kCGEventSourceUserData, SELF_EVENT_TAG);
    CGEventSetIntegerValueField(event, kCGEventSourceUnixProcessID, ::getpid());
  }
  return event;
}

Result<GestureTable, CommandError> gesture_table() {
  return build_gesture_table("double:Control+KeyK", "hold:Space");
}

// The watcher as start-up leaves it, with the picker shown; made once and kept by every run.
WatcherContext& installed_watcher() {
  static WatcherContext* const watcher = [] {
    auto* made = new WatcherContext();
    Result<GestureTable, CommandError> table = gesture_table();
    if (!table) std::abort();
    WatcherState state;
    state.chord_table = std::move(*table);
    state.picker_active = true;
    if (!made->watcher_state.install(std::move(state)) || !made->engine_clock.start()) std::abort();
    return made;
  }();
  return *watcher;
}

std::vector<TapEvent> one_cycle() {
  auto down = [](KeyCode key, CGEventFlags flags = 0, bool own = false) {
    return TapEvent{kCGEventKeyDown, key_event(key, true, flags, own)};
  };
  auto up = [](KeyCode key, CGEventFlags flags = 0, bool own = false) {
    return TapEvent{kCGEventKeyUp, key_event(key, false, flags, own)};
  };
  return {down(DIGIT_1),
          up(DIGIT_1),
          down(KEY_K, CTRL),
          up(KEY_K, CTRL),
          down(KEY_K, CTRL),
          up(KEY_K, CTRL),
          down(KEY_K, CTRL),
          up(KEY_K, CTRL),
          down(KEY_J),
          down(KEY_K, CTRL, true),
          up(KEY_K, CTRL, true),
          down(KEY_J, 0, true),
          up(KEY_J)};
}

void measure_callback(benchmark::State& state, bool parent_reads, bool traced = false) {
  WatcherContext& watcher = installed_watcher();
  const kivo_test::TempDir folder;
  if (traced) {
    Result<GestureTable, CommandError> table = gesture_table();
    if (!table || !start_trace(folder.file("trace.log").c_str(), *table)) {
      return state.SkipWithError("trace");
    }
  }
  int ends[2];
  if (::pipe(ends) != 0) return state.SkipWithError("pipe");
  if (!parent_reads) {
    // Filled to the last byte: the writer thread finds no room from its first line on.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(ends[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
  }
  std::thread reader;
  if (parent_reads) reader = std::thread(kivo_test::read_to_end, ends[0]);
  if (!start_event_output(ends[1], watcher)) return state.SkipWithError("writer thread");

  const std::vector<TapEvent> cycle = one_cycle();
  if (cycle.size() != CYCLE_LENGTH) return state.SkipWithError("cycle length");
  std::vector<double> per_call_us;
  per_call_us.reserve(size_t(CYCLES) * cycle.size());
  size_t next = 0;
  for (auto _ : state) {
    const TapEvent& tap = cycle[next];
    next = (next + 1) % cycle.size();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(on_tap_event(nullptr, tap.type, tap.event, &watcher));
    const auto end = std::chrono::steady_clock::now();
    per_call_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }

  // The parent reads again; every line is written before the output ends.
  if (!parent_reads) reader = std::thread(kivo_test::read_to_end, ends[0]);
  finish_event_output();
  if (traced) finish_trace();
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  for (const TapEvent& tap : cycle) CFRelease(tap.event);

  std::sort(per_call_us.begin(), per_call_us.end());
  const auto at = [&](double q) { return per_call_us[size_t(q * double(per_call_us.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
}

void BM_TapCallbackStdoutRead(benchmark::State& state) { measure_callback(state, true); }
BENCHMARK(BM_TapCallbackStdoutRead)->Iterations(CYCLES* CYCLE_LENGTH);

void BM_TapCallbackStdoutFull(benchmark::State& state) { measure_callback(state, false); }
BENCHMARK(BM_TapCallbackStdoutFull)->Iterations(CYCLES* CYCLE_LENGTH);

void BM_TapCallbackTraced(benchmark::State& state) { measure_callback(state, true, true); }
BENCHMARK(BM_TapCallbackTraced)->Iterations(CYCLES* CYCLE_LENGTH);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();
