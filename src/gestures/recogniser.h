// The watcher's decisions as pure functions over its state, with the time passed in.
//
// Each function is called with the state lock held; it changes only the state it is given and
// returns what must be done after the lock is released. Nothing here posts, writes or sleeps.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "gestures/grammar.h"

namespace kivo {

inline constexpr uint64_t DOUBLE_TAP_WINDOW_MS = 340;
inline constexpr uint64_t HOLD_DELAY_MS = 560;

// Space without modifiers: its presses reach the application at once and are never given back.
inline constexpr Chord SPACE_CHORD{SPACE_KEY_CODE, 0};

// The keys that select while the picker is shown: the digits 1 to 9 of the main block.
struct PickerDigitKey {
  KeyCode key_code;
  uint8_t number;
};
inline constexpr PickerDigitKey PICKER_DIGIT_KEYS[] = {
    {18, 1}, {19, 2}, {20, 3}, {21, 4}, {23, 5}, {22, 6}, {26, 7}, {28, 8}, {25, 9},
};
inline constexpr KeyCode ESCAPE_KEY_CODE = 53;  // cancels the picker

// The time from `earlier` to `later`; 0 when the clock readings are out of order.
inline constexpr uint64_t elapsed_ms(uint64_t earlier, uint64_t later) {
  return later > earlier ? later - earlier : 0;
}

// The one shared, mutable state of the watcher. Guarded by the state lock.
struct WatcherState {
  GestureTable chord_table;
  std::unordered_set<KeyCode> consumed_keys;  // picker keys whose release is still to come
  bool picker_active = false;
};

// One step decided under the lock and carried out after it.
struct WatcherAction {
  enum class Kind : uint8_t { RoleEvent, CancelEvent, SelectEvent, Keystroke };
  Kind kind = Kind::CancelEvent;
  GestureRole role = GestureRole::Invoke;  // RoleEvent
  uint8_t number = 0;                      // SelectEvent: 1 to 9
  Chord chord;                             // Keystroke

  static WatcherAction role_event(GestureRole role) { return {Kind::RoleEvent, role, 0, {}}; }
  static WatcherAction cancel_event() { return {Kind::CancelEvent, GestureRole::Invoke, 0, {}}; }
  static WatcherAction select_event(uint8_t n) {
    return {Kind::SelectEvent, GestureRole::Invoke, n, {}};
  }
  static WatcherAction keystroke(Chord c) { return {Kind::Keystroke, GestureRole::Invoke, 0, c}; }
  bool operator==(const WatcherAction&) const = default;
};

// Ordered; performed in list order.
using ActionList = std::vector<WatcherAction>;

enum class Verdict : uint8_t { Pass, Swallow };

// A key event as the tap sees it.
struct KeyEvent {
  KeyCode key_code = 0;
  uint64_t flags = 0;   // CGEventFlags
  bool repeat = false;  // key-downs only
  bool down = true;
};

// Decides a key-down or key-up: the verdict, with the actions appended to `actions`.
Verdict decide_key_event(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                         ActionList& actions);

// Decides a mouse-button-down: true when the "pointer" event is to be written. A click always
// passes.
bool decide_mouse_down(const WatcherState& state);

// One pass of the timer over the table: fires holds and gives back expired taps.
void timer_pass(WatcherState& state, uint64_t now_ms, ActionList& actions);

// The role events of a fired gesture of this kind: "invoke" before "modes".
void role_events_for(const ChordEntry& entry, GestureKind kind, ActionList& actions);

// Gives back what other chords hold back when another key goes down; keystrokes only.
void interrupt_other_chords(GestureTable& table, std::optional<Chord> left_out,
                            ActionList& actions);

}  // namespace kivo
