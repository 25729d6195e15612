#include "watcher/timer_thread.h"

#include <optional>
#include <vector>

#include "watcher/decision_trace.h"
#include "watcher/keyboard_state.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_reading.h"
#include "watcher/watcher_context.h"

namespace kivo {

namespace {

// What a chord was before a pass, so that the trace can tell what the pass did to it.
struct ChordBefore {
  Chord chord;
  bool hold_fired = false;
  bool tap_pending = false;
};

// The holds that the pass fired and the held-back taps whose window it ended (given back, or
// let go for Space, which is never given back). Read off the state rather than the actions, which
// do not say which chord a role event came from.
void trace_pass(const std::vector<ChordBefore>& before, const GestureTable& table) {
  for (const ChordBefore& was : before) {
    const ChordEntry& entry = table.at(was.chord);
    if (!was.hold_fired && entry.hold_fired) trace_chord("hold", was.chord);
    if (was.tap_pending && !entry.pending_tap_ms && !entry.is_down) {
      trace_chord(was.chord == SPACE_CHORD ? "expire" : "give-back", was.chord);
    }
  }
}

// The keys of these presses that the keyboard has up. A question to the system, asked without
// the state lock.
std::vector<HeldPress> released_unseen(const std::vector<HeldPress>& presses) {
  std::vector<HeldPress> up;
  for (const HeldPress& press : presses) {
    if (keyboard_shows_up(press.chord.key_code)) up.push_back(press);
  }
  return up;
}

}  // namespace

void timer_loop(WatcherContext& watcher) {
  set_trace_source(TraceSource::Timer);
  WatcherStateSlot& slot = watcher.watcher_state;
  std::vector<ChordBefore> before;
  ActionList actions;
  std::optional<LockedWatcherState> state = slot.lock();
  while (state && watcher.watcher_running.load(std::memory_order_relaxed)) {
    uint64_t now = watcher.now_ms();
    if (take_due_permission_reading(state->permission(), now)) {
      state.reset();
      read_permission(watcher);
      state = slot.lock();
      continue;
    }
    if (std::optional<std::vector<KeyCode>> keys =
            due_second_key_reading(state->permission(), now)) {
      state.reset();
      read_held_keys_again(watcher, *keys);
      state = slot.lock();
      continue;
    }
    actions.clear();
    // A hold fires only for a key still down: Secure Input, or a permission away for a moment,
    // can hide its release from the tap.
    if (const std::vector<HeldPress> due = holds_due(**state, now); !due.empty()) {
      state.reset();
      const std::vector<HeldPress> up = released_unseen(due);
      state = slot.lock();
      if (!state) break;
      now = watcher.now_ms();
      end_released_presses(**state, up, now, actions);
    }
    const bool traced = tracing();
    if (traced) {
      before.clear();
      for (const auto& [chord, entry] : (*state)->chord_table) {
        before.push_back({chord, entry.hold_fired, entry.pending_tap_ms.has_value()});
      }
    }
    timer_pass(**state, now, actions);
    if (traced) trace_pass(before, (*state)->chord_table);
    if (!actions.empty()) {
      perform_decision(watcher, std::move(*state), actions);
      state = slot.lock();
      continue;
    }
    state->wait_for_timer(timer_due(**state, state->permission()), watcher.engine_clock);
  }
}

}  // namespace kivo
