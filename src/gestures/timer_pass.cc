/*
 * Turns the passing of time into decisions: a chord still down for long enough fires its hold, and
 * one that is up with an expired tap window gives its tap back.
 */
#include "gestures/recogniser.h"

namespace kivo {

void timer_pass(WatcherState& state, uint64_t now_ms, ActionList& actions) {
  forget_lost_posts(state, now_ms);
  // Actions already in the list are the caller's; only those added from here on are noted.
  const size_t first = actions.size();
  for (auto& [chord, entry] : state.chord_table) {
    if (entry.is_down) {
      // The limit itself counts as due: a press 559 ms old waits, one 560 ms old fires.
      if (entry.double_fired || entry.interrupted || !entry.hold_started_ms ||
          elapsed_ms(*entry.hold_started_ms, now_ms) < HOLD_DELAY_MS) {
        continue;
      }
      // Clearing the start makes the hold fire once per press.
      entry.hold_started_ms.reset();
      // The hold uses up an earlier tap too, which would otherwise be given back after the
      // release.
      entry.pending_tap_ms.reset();
      entry.hold_fired = true;
      role_events_for(entry, GestureKind::Hold, actions);
    } else {
      if (!entry.pending_tap_ms ||
          elapsed_ms(*entry.pending_tap_ms, now_ms) < DOUBLE_TAP_WINDOW_MS) {
        continue;
      }
      entry.pending_tap_ms.reset();
      if (chord != SPACE_CHORD) actions.push_back(WatcherAction::keystroke(chord));
    }
  }
  note_posted_keystrokes(state, actions, first, now_ms);
}

void role_events_for(const ChordEntry& entry, GestureKind kind, ActionList& actions) {
  const bool invoke = kind == GestureKind::Double ? entry.invoke_double : entry.invoke_hold;
  const bool modes = kind == GestureKind::Double ? entry.modes_double : entry.modes_hold;
  if (invoke) actions.push_back(WatcherAction::role_event(GestureRole::Invoke));
  if (modes) actions.push_back(WatcherAction::role_event(GestureRole::Modes));
}

}  // namespace kivo
