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
// A posted key event comes back through the tap within milliseconds. One that has not after this
// long never will (the system dropped it, or it went past the tap while the tap was off or
// blind): the timer forgets it, and the keys behind it no longer wait for it.
inline constexpr uint64_t POSTED_KEY_TIMEOUT_MS = 1000;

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

// A key event the watcher posted into the stream ahead of every tap (a key-down or key-up of a
// keystroke the timer gave back, or the copy of a key it reposted) that has not yet come back
// through the tap.
struct PostedKey {
  KeyCode key_code = 0;
  bool down = true;
  uint64_t posted_ms = 0;  // the time of the decision to post it
  bool operator==(const PostedKey&) const = default;
};

// The one shared, mutable state of the watcher. Guarded by the state lock.
struct WatcherState {
  GestureTable chord_table;
  std::unordered_set<KeyCode> consumed_keys;  // picker keys whose release is still to come
  bool picker_active = false;
  // In the order decided. While any is on its way, a key event that would pass is reposted
  // behind it instead, so that the application receives keys in the order they were pressed.
  std::vector<PostedKey> posted_keys;
};

// One step decided under the lock and carried out after it.
struct WatcherAction {
  enum class Kind : uint8_t { RoleEvent, CancelEvent, SelectEvent, Keystroke };
  Kind kind = Kind::CancelEvent;
  GestureRole role = GestureRole::Invoke;  // RoleEvent
  uint8_t number = 0;                      // SelectEvent: 1 to 9
  Chord chord;                             // Keystroke
  // Keystroke: posted from the tap callback at the tap's own place (CGEventTapPostEvent on its
  // proxy), so that it reaches the application ahead of the event the callback returns and no
  // tap before this one sees it again. Otherwise posted ahead of every tap (CGEventPost), behind
  // the events already on their way, and it comes back through this tap.
  bool at_tap = false;
  // RoleEvent: the chord whose gesture fired it. Says where the event came from, not what is
  // done, so two actions that do the same are equal whichever chord fired them.
  Chord fired_by = {};

  static WatcherAction role_event(GestureRole role, Chord fired_by = {}) {
    return {Kind::RoleEvent, role, 0, {}, false, fired_by};
  }
  static WatcherAction cancel_event() { return {Kind::CancelEvent, GestureRole::Invoke, 0, {}}; }
  static WatcherAction select_event(uint8_t n) {
    return {Kind::SelectEvent, GestureRole::Invoke, n, {}};
  }
  static WatcherAction keystroke(Chord c, bool at_tap = false) {
    return {Kind::Keystroke, GestureRole::Invoke, 0, c, at_tap};
  }
  bool operator==(const WatcherAction& other) const {
    return kind == other.kind && role == other.role && number == other.number &&
           chord == other.chord && at_tap == other.at_tap;
  }
};

// Ordered; performed in list order.
using ActionList = std::vector<WatcherAction>;

// Pass: the event goes on. Swallow: it is discarded. Repost: it is discarded and a tagged exact
// copy of it is posted after the decision's actions, so that it reaches the application behind
// every event posted before it that is still on its way.
enum class Verdict : uint8_t { Pass, Swallow, Repost };

// A key event as the tap sees it.
struct KeyEvent {
  KeyCode key_code = 0;
  uint64_t flags = 0;   // CGEventFlags
  bool repeat = false;  // key-downs only
  bool down = true;
};

// Decides a key-down or key-up: the verdict, with the actions appended to `actions`. With
// nothing posted on its way, the keystrokes it gives back are posted at the tap and the key goes
// on as itself. Behind posts still on their way, its keystrokes are posted behind them and noted
// in `posted_keys`, and a key that would pass is reposted (noted too).
// A fresh key-down of a key that a held chord is on proves that the chord's release was missed
// (Secure Input hides keys from the tap): that press ends first, given back unless a gesture used
// it, since a release of unknown time can complete no double.
Verdict decide_key_event(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                         ActionList& actions);

// The whole answer for a key event, made in one pass: the verdict, and whether the recogniser
// acted on the key as a gesture key (a press or repeat with a chord's exact modifiers, the repeat
// or release of a chord held down whatever the modifiers then, a picker digit or Escape pressed
// while the picker is shown, the repeats and release of a picker key that the picker took).
// Every other key event it passes on as it would any key; the decision trace names no such key.
struct KeyDecision {
  Verdict verdict = Verdict::Pass;
  bool gesture_key = false;
};

// decide_key_event, with what the trace names.
KeyDecision decide_key(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                       ActionList& actions);

// A key event carrying the watcher's own tag came back through the tap (it passes): the first
// posted key of its key code and direction is no longer on its way.
void note_own_key_event(WatcherState& state, const KeyEvent& event);

// A key event carrying the tag that another process posted passed through the tap: another
// watcher's give-back, or a tool typing the same key. It is no release of the user's press, but
// it changes what the keyboard's tables say of the key: every press held on that key is from now
// on ended only by the release the tap sees, never by the keyboard's answer.
void note_foreign_key_event(WatcherState& state, KeyCode key_code);

// A posted key that was noted but could not be made (its event could not be created): forgets
// the latest note of its key code and direction.
void forget_posted_key(WatcherState& state, KeyCode key_code, bool down);

// Decides a mouse-button-down: true when the "pointer" event is to be written. A click always
// passes.
bool decide_mouse_down(const WatcherState& state);

// Forgets the posted keys that have not come back within POSTED_KEY_TIMEOUT_MS.
void forget_lost_posts(WatcherState& state, uint64_t now_ms);

// What one pass of the timer did to one chord: fired its hold, gave back the held-back tap whose
// window ended, or let go of the tap of Space, whose window ended with nothing to give back.
struct TimerOutcome {
  enum class Kind : uint8_t { HoldFired, GivenBack, LetGo };
  Kind kind = Kind::HoldFired;
  Chord chord;
  bool operator==(const TimerOutcome&) const = default;
};

// In the order the pass decided them.
using TimerPassRecord = std::vector<TimerOutcome>;

// One pass of the timer over the table: fires holds, gives back expired taps, noting the
// keystrokes in `posted_keys`, and forgets posts that never came back. Says what it did to each
// chord, decided in the same pass as the actions.
TimerPassRecord timer_pass(WatcherState& state, uint64_t now_ms, ActionList& actions);

// Notes the key-down and key-up of every keystroke in actions[first..] that is not posted at the
// tap as posted at now_ms.
void note_posted_keystrokes(WatcherState& state, const ActionList& actions, size_t first,
                            uint64_t now_ms);

// When the timer has something to do next (a hold falls due, a held-back tap's window ends, a
// post that has not come back is to be forgotten); none while nothing is pending.
std::optional<uint64_t> next_timer_deadline(const WatcherState& state);

// The keys whose state matters once the tap is enabled again after the system disabled it: the
// keys of the chords held down and the consumed keys. A press another process posted the key
// during is not among them (see note_foreign_key_event).
std::vector<KeyCode> keys_to_recheck(const WatcherState& state);

// The tap was enabled again and these keys are up: key-ups came while it was off. Each chord
// held down on one of them ends as its release now would end it; a consumed key among them is
// forgotten. Its keystrokes are posted ahead of every tap and noted.
void end_released_keys(WatcherState& state, const std::vector<KeyCode>& up_keys, uint64_t now_ms,
                       ActionList& actions);

// A press whose hold is due: its chord and when it started (hold_started_ms), which tells it
// from a later press of the same chord.
struct HeldPress {
  Chord chord;
  uint64_t started_ms = 0;
  bool operator==(const HeldPress&) const = default;
};

// The presses whose hold the timer would fire at now_ms and whose key the keyboard is to be asked
// about first: a key whose release the tap never saw (Secure Input hides keys from every tap)
// must not fire a hold nobody made. A press another process posted the key during is not among
// them, and fires unasked (see note_foreign_key_event).
std::vector<HeldPress> holds_due(const WatcherState& state, uint64_t now_ms);

// These presses' keys are up though the tap saw no release: each press that is still the one
// that was asked about ends as its release now would end it (given back unless a gesture used
// it), so its hold does not fire. Its keystrokes are posted ahead of every tap and noted.
void end_released_presses(WatcherState& state, const std::vector<HeldPress>& up, uint64_t now_ms,
                          ActionList& actions);

// The watcher stops: every held-back tap and every held press that no gesture used is given
// back, as the timer or an interrupting key would give it back, and every entry is left idle.
void give_back_at_stop(WatcherState& state, ActionList& actions);

// The role events of a gesture of this kind fired by `chord`, whose entry this is: "invoke"
// before "modes".
void role_events_for(Chord chord, const ChordEntry& entry, GestureKind kind, ActionList& actions);

// Gives back what other chords hold back when another key goes down; keystrokes only.
void interrupt_other_chords(GestureTable& table, std::optional<Chord> left_out,
                            ActionList& actions);

}  // namespace kivo
