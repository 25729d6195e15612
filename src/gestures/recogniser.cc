#include "gestures/recogniser.h"

#include <algorithm>

namespace kivo {
namespace {

void clear_press_flags(ChordEntry& entry) {
  entry.hold_fired = false;
  entry.double_fired = false;
  entry.interrupted = false;
  entry.posted_by_another = false;
}

void start_press(ChordEntry& entry) {
  entry.is_down = true;
  clear_press_flags(entry);
}

// A press a gesture used: it fired a hold, completed a double, or was given back when another key
// interrupted it. Its release gives nothing back.
bool press_used(const ChordEntry& entry) {
  return entry.hold_fired || entry.double_fired || entry.interrupted;
}

// A hold that may still fire: a press held down, started as a hold, that neither completed a
// double nor was interrupted. (A hold that fired has no start any more.)
bool hold_may_fire(const ChordEntry& entry) {
  return entry.is_down && !entry.double_fired && !entry.interrupted &&
         entry.hold_started_ms.has_value();
}

std::optional<uint8_t> picker_number(KeyCode key_code) {
  for (const PickerDigitKey& key : PICKER_DIGIT_KEYS) {
    if (key.key_code == key_code) return key.number;
  }
  return std::nullopt;
}

// A key-down while the picker is shown: the picker's own keys are decided here, every other key
// goes on to the chords.
std::optional<Verdict> decide_picker_key(WatcherState& state, KeyCode key_code, bool repeat,
                                         ActionList& actions) {
  for (const auto& [chord, entry] : state.chord_table) {
    if (chord.key_code == key_code && entry.is_down) return Verdict::Swallow;
  }
  // A repeat the picker has not taken belongs to a press made before the picker was shown,
  // which the application received: taken now, its release would be swallowed and the key
  // would stay down in the application. It goes on like any other key's repeat.
  if (repeat) return std::nullopt;
  if (const std::optional<uint8_t> number = picker_number(key_code)) {
    state.consumed_keys.insert(key_code);
    actions.push_back(WatcherAction::select_event(*number));
    return Verdict::Swallow;
  }
  if (key_code == ESCAPE_KEY_CODE) {
    state.consumed_keys.insert(key_code);
    actions.push_back(WatcherAction::cancel_event());
    return Verdict::Swallow;
  }
  return std::nullopt;
}

// The held entry of this key: the exact chord when it is down, else a held chord of the same key,
// so that a key released, or repeating, after a change of its modifiers still belongs to its
// press.
GestureTable::iterator find_held_entry(GestureTable& table, Chord chord) {
  const auto exact = table.find(chord);
  if (exact != table.end() && exact->second.is_down) return exact;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->first.key_code == chord.key_code && it->second.is_down) return it;
  }
  return table.end();
}

// A fresh press matches its exact chord. A release of a chord that is not down belongs to a press
// the application received, so it ends nothing.
GestureTable::iterator find_entry(GestureTable& table, Chord chord, const KeyEvent& event) {
  if (event.down && !event.repeat) return table.find(chord);
  const auto held = find_held_entry(table, chord);
  if (held != table.end() || !event.down) return held;
  return table.find(chord);
}

Verdict general_key_down(GestureTable& table, Chord chord, ChordEntry& entry, bool repeat,
                         uint64_t now_ms, ActionList& actions) {
  if (repeat || entry.is_down) return Verdict::Swallow;
  interrupt_other_chords(table, chord, actions);
  start_press(entry);
  if (entry.any_double() && entry.pending_tap_ms &&
      elapsed_ms(*entry.pending_tap_ms, now_ms) <= DOUBLE_TAP_WINDOW_MS) {
    entry.pending_tap_ms.reset();
    entry.hold_started_ms.reset();
    entry.double_fired = true;
    role_events_for(chord, entry, GestureKind::Double, actions);
    return Verdict::Swallow;
  }
  // A tap still held back here is past its window and the timer has not yet given it back; left
  // pending, the release of this press would overwrite it and the tap would be lost.
  if (entry.pending_tap_ms) {
    entry.pending_tap_ms.reset();
    actions.push_back(WatcherAction::keystroke(chord));
  }
  if (entry.any_hold()) entry.hold_started_ms = now_ms;
  return Verdict::Swallow;
}

Verdict general_key_up(Chord chord, ChordEntry& entry, uint64_t now_ms, ActionList& actions) {
  entry.is_down = false;
  entry.hold_started_ms.reset();
  if (press_used(entry)) {
    entry.pending_tap_ms.reset();
  } else if (entry.any_double()) {
    entry.pending_tap_ms = now_ms;
  } else {
    actions.push_back(WatcherAction::keystroke(chord));
  }
  clear_press_flags(entry);
  return Verdict::Swallow;
}

Verdict space_key_down(GestureTable& table, ChordEntry& entry, bool repeat, uint64_t now_ms,
                       ActionList& actions) {
  if (repeat || entry.is_down) {
    // Holding Space for a hold gesture types one space, not a run of them.
    return entry.any_hold() || entry.double_fired ? Verdict::Swallow : Verdict::Pass;
  }
  interrupt_other_chords(table, SPACE_CHORD, actions);
  start_press(entry);
  if (entry.any_double() && entry.pending_tap_ms) {
    const uint64_t gap = elapsed_ms(*entry.pending_tap_ms, now_ms);
    entry.pending_tap_ms.reset();
    if (gap <= DOUBLE_TAP_WINDOW_MS) {
      entry.hold_started_ms.reset();
      entry.double_fired = true;
      role_events_for(SPACE_CHORD, entry, GestureKind::Double, actions);
      return Verdict::Swallow;
    }
  }
  entry.pending_tap_ms.reset();
  entry.hold_started_ms = entry.any_hold() ? std::optional<uint64_t>(now_ms) : std::nullopt;
  return Verdict::Pass;
}

Verdict space_key_up(ChordEntry& entry, uint64_t now_ms) {
  if (!entry.is_down) return Verdict::Pass;
  const bool press_was_swallowed = entry.double_fired;
  entry.is_down = false;
  entry.hold_started_ms.reset();
  if (press_used(entry) || !entry.any_double()) {
    entry.pending_tap_ms.reset();
  } else {
    entry.pending_tap_ms = now_ms;
  }
  clear_press_flags(entry);
  return press_was_swallowed ? Verdict::Swallow : Verdict::Pass;
}

// The release of a held chord: Space's, which went to the application as it was pressed, or
// another chord's, which may give its press back.
Verdict release_chord(Chord chord, ChordEntry& entry, uint64_t now_ms, ActionList& actions) {
  if (chord == SPACE_CHORD) return space_key_up(entry, now_ms);
  return general_key_up(chord, entry, now_ms, actions);
}

// A key cannot go down twice without going up: a fresh key-down of a key that is still down as
// far as the recogniser knows means that the tap missed its release. The press ends here. Its
// release has no time, so it completes no double: what no gesture used is given back at once.
void end_missed_releases(WatcherState& state, KeyCode key_code, ActionList& actions) {
  state.consumed_keys.erase(key_code);
  for (auto& [chord, entry] : state.chord_table) {
    if (chord.key_code != key_code || !entry.is_down) continue;
    const bool used = press_used(entry);
    entry.is_down = false;
    entry.hold_started_ms.reset();
    entry.pending_tap_ms.reset();
    clear_press_flags(entry);
    // Space presses reached the application when they were made.
    if (!used && chord != SPACE_CHORD) actions.push_back(WatcherAction::keystroke(chord));
  }
}

// A verdict on a key the recogniser acted on as a gesture key, and on one it passed by.
KeyDecision gesture_key(Verdict verdict) { return {verdict, true}; }
KeyDecision other_key(Verdict verdict) { return {verdict, false}; }

// The rules of the chords, the picker and the consumed keys: Pass or Swallow. A fresh press of a
// consumed key is a new press (the release of the one the picker took was missed), and a fresh
// press ends whatever held chord it shares a key with as a missed release: neither is the
// gesture key it then ends.
KeyDecision decide_by_rules(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                            ActionList& actions) {
  if (event.down && !event.repeat) end_missed_releases(state, event.key_code, actions);
  if (event.down) {
    if (state.consumed_keys.contains(event.key_code)) return gesture_key(Verdict::Swallow);
  } else if (state.consumed_keys.erase(event.key_code) != 0) {
    return gesture_key(Verdict::Swallow);
  }

  if (event.down && state.picker_active) {
    if (const std::optional<Verdict> verdict =
            decide_picker_key(state, event.key_code, event.repeat, actions)) {
      return gesture_key(*verdict);
    }
  }

  GestureTable& table = state.chord_table;
  const Chord pressed{event.key_code, modifiers_from_event_flags(event.flags)};
  const auto found = find_entry(table, pressed, event);
  if (found == table.end()) {
    if (!event.down) return other_key(Verdict::Pass);
    // The key reaches the application after anything held back has been given back.
    if (state.picker_active) actions.push_back(WatcherAction::cancel_event());
    interrupt_other_chords(table, std::nullopt, actions);
    return other_key(Verdict::Pass);
  }

  const Chord chord = found->first;
  ChordEntry& entry = found->second;
  const bool repeat = event.down && event.repeat;
  if (!event.down) return gesture_key(release_chord(chord, entry, now_ms, actions));
  return gesture_key(chord == SPACE_CHORD
                         ? space_key_down(table, entry, repeat, now_ms, actions)
                         : general_key_down(table, chord, entry, repeat, now_ms, actions));
}

}  // namespace

void forget_lost_posts(WatcherState& state, uint64_t now_ms) {
  std::erase_if(state.posted_keys, [now_ms](const PostedKey& posted) {
    return elapsed_ms(posted.posted_ms, now_ms) >= POSTED_KEY_TIMEOUT_MS;
  });
}

Verdict decide_key_event(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                         ActionList& actions) {
  return decide_key(state, event, now_ms, actions).verdict;
}

KeyDecision decide_key(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                       ActionList& actions) {
  forget_lost_posts(state, now_ms);
  const bool behind_posted = !state.posted_keys.empty();
  const size_t first = actions.size();
  KeyDecision decision = decide_by_rules(state, event, now_ms, actions);
  Verdict& verdict = decision.verdict;
  if (!behind_posted) {
    // Posted at the tap, what this decision gives back reaches the application right ahead of
    // this very event, which goes on as itself: no copy, and no tap before this one sees it twice.
    for (size_t i = first; i < actions.size(); ++i) {
      if (actions[i].kind == WatcherAction::Kind::Keystroke) actions[i].at_tap = true;
    }
    return decision;
  }
  // Posts from outside the callback (the timer's, or copies) are still on their way and queue
  // behind the events already in the stream: passed at once, or posted at the tap, this key and
  // what it gives back would overtake them. Both go behind them instead.
  if (verdict == Verdict::Pass) verdict = Verdict::Repost;
  note_posted_keystrokes(state, actions, first, now_ms);
  if (verdict == Verdict::Repost) state.posted_keys.push_back({event.key_code, event.down, now_ms});
  return decision;
}

void note_own_key_event(WatcherState& state, const KeyEvent& event) {
  const auto it = std::find_if(
      state.posted_keys.begin(), state.posted_keys.end(), [&event](const PostedKey& posted) {
        return posted.key_code == event.key_code && posted.down == event.down;
      });
  if (it != state.posted_keys.end()) state.posted_keys.erase(it);
}

void note_foreign_key_event(WatcherState& state, KeyCode key_code) {
  for (auto& [chord, entry] : state.chord_table) {
    if (chord.key_code == key_code && entry.is_down) entry.posted_by_another = true;
  }
}

void forget_posted_key(WatcherState& state, KeyCode key_code, bool down) {
  const auto it = std::find_if(
      state.posted_keys.rbegin(), state.posted_keys.rend(),
      [&](const PostedKey& posted) { return posted.key_code == key_code && posted.down == down; });
  if (it != state.posted_keys.rend()) state.posted_keys.erase(std::next(it).base());
}

void note_posted_keystrokes(WatcherState& state, const ActionList& actions, size_t first,
                            uint64_t now_ms) {
  for (size_t i = first; i < actions.size(); ++i) {
    if (actions[i].kind != WatcherAction::Kind::Keystroke || actions[i].at_tap) continue;
    const KeyCode key_code = actions[i].chord.key_code;
    state.posted_keys.push_back({key_code, true, now_ms});
    state.posted_keys.push_back({key_code, false, now_ms});
  }
}

bool decide_mouse_down(const WatcherState& state) { return state.picker_active; }

std::optional<uint64_t> next_timer_deadline(const WatcherState& state) {
  std::optional<uint64_t> next;
  const auto consider = [&next](uint64_t at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& [chord, entry] : state.chord_table) {
    if (hold_may_fire(entry)) {
      consider(*entry.hold_started_ms + HOLD_DELAY_MS);
    } else if (!entry.is_down && entry.pending_tap_ms) {
      consider(*entry.pending_tap_ms + DOUBLE_TAP_WINDOW_MS);
    }
  }
  // The oldest note of a post still on its way, which the timer forgets if it never comes back.
  if (!state.posted_keys.empty()) {
    consider(state.posted_keys.front().posted_ms + POSTED_KEY_TIMEOUT_MS);
  }
  return next;
}

std::vector<KeyCode> keys_to_recheck(const WatcherState& state) {
  std::vector<KeyCode> keys(state.consumed_keys.begin(), state.consumed_keys.end());
  for (const auto& [chord, entry] : state.chord_table) {
    if (entry.is_down && !entry.posted_by_another &&
        std::find(keys.begin(), keys.end(), chord.key_code) == keys.end()) {
      keys.push_back(chord.key_code);
    }
  }
  return keys;
}

void end_released_keys(WatcherState& state, const std::vector<KeyCode>& up_keys, uint64_t now_ms,
                       ActionList& actions) {
  const size_t first = actions.size();
  for (const KeyCode key_code : up_keys) {
    state.consumed_keys.erase(key_code);
    for (auto& [chord, entry] : state.chord_table) {
      if (chord.key_code == key_code && entry.is_down) release_chord(chord, entry, now_ms, actions);
    }
  }
  note_posted_keystrokes(state, actions, first, now_ms);
}

std::vector<HeldPress> holds_due(const WatcherState& state, uint64_t now_ms) {
  std::vector<HeldPress> due;
  for (const auto& [chord, entry] : state.chord_table) {
    if (hold_may_fire(entry) && !entry.posted_by_another &&
        elapsed_ms(*entry.hold_started_ms, now_ms) >= HOLD_DELAY_MS) {
      due.push_back({chord, *entry.hold_started_ms});
    }
  }
  return due;
}

void end_released_presses(WatcherState& state, const std::vector<HeldPress>& up, uint64_t now_ms,
                          ActionList& actions) {
  const size_t first = actions.size();
  for (const HeldPress& press : up) {
    const auto found = state.chord_table.find(press.chord);
    if (found == state.chord_table.end()) continue;
    ChordEntry& entry = found->second;
    // Released and pressed again meanwhile, the chord holds another press now.
    if (entry.is_down && entry.hold_started_ms == press.started_ms) {
      release_chord(press.chord, entry, now_ms, actions);
    }
  }
  note_posted_keystrokes(state, actions, first, now_ms);
}

void give_back_at_stop(WatcherState& state, ActionList& actions) {
  for (auto& [chord, entry] : state.chord_table) {
    // Space presses reached the application when they were made.
    if (chord != SPACE_CHORD) {
      if (entry.pending_tap_ms) actions.push_back(WatcherAction::keystroke(chord));
      if (entry.is_down && !press_used(entry)) actions.push_back(WatcherAction::keystroke(chord));
    }
    entry.pending_tap_ms.reset();
    entry.hold_started_ms.reset();
    entry.is_down = false;
    clear_press_flags(entry);
  }
}

void interrupt_other_chords(GestureTable& table, std::optional<Chord> left_out,
                            ActionList& actions) {
  for (auto& [chord, entry] : table) {
    if (left_out && chord == *left_out) continue;
    // Space presses were never taken away, so there is nothing of them to give back.
    const bool gives_back = chord != SPACE_CHORD;
    if (entry.pending_tap_ms) {
      entry.pending_tap_ms.reset();
      if (gives_back) actions.push_back(WatcherAction::keystroke(chord));
    }
    // A press already given back reached the application once; it does not again. A press that
    // completed a double was the gesture's, not a keystroke.
    if (entry.is_down && !press_used(entry)) {
      entry.hold_started_ms.reset();
      entry.interrupted = true;
      if (gives_back) actions.push_back(WatcherAction::keystroke(chord));
    }
  }
}

TimerPassRecord timer_pass(WatcherState& state, uint64_t now_ms, ActionList& actions) {
  forget_lost_posts(state, now_ms);
  TimerPassRecord record;
  const size_t first = actions.size();
  for (auto& [chord, entry] : state.chord_table) {
    if (entry.is_down) {
      if (!hold_may_fire(entry) || elapsed_ms(*entry.hold_started_ms, now_ms) < HOLD_DELAY_MS) {
        continue;
      }
      // Clearing the start makes the hold fire once per press.
      entry.hold_started_ms.reset();
      entry.pending_tap_ms.reset();
      entry.hold_fired = true;
      role_events_for(chord, entry, GestureKind::Hold, actions);
      record.push_back({TimerOutcome::Kind::HoldFired, chord});
    } else {
      if (!entry.pending_tap_ms ||
          elapsed_ms(*entry.pending_tap_ms, now_ms) < DOUBLE_TAP_WINDOW_MS) {
        continue;
      }
      entry.pending_tap_ms.reset();
      if (chord != SPACE_CHORD) {
        actions.push_back(WatcherAction::keystroke(chord));
        record.push_back({TimerOutcome::Kind::GivenBack, chord});
      } else {
        record.push_back({TimerOutcome::Kind::LetGo, chord});
      }
    }
  }
  note_posted_keystrokes(state, actions, first, now_ms);
  return record;
}

void role_events_for(Chord chord, const ChordEntry& entry, GestureKind kind, ActionList& actions) {
  const bool invoke = kind == GestureKind::Double ? entry.invoke_double : entry.invoke_hold;
  const bool modes = kind == GestureKind::Double ? entry.modes_double : entry.modes_hold;
  if (invoke) actions.push_back(WatcherAction::role_event(GestureRole::Invoke, chord));
  if (modes) actions.push_back(WatcherAction::role_event(GestureRole::Modes, chord));
}

}  // namespace kivo
