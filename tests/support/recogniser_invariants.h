// What must hold of the recogniser in the world of recogniser_world.h, whatever its rules
// decide in detail. Written once for the randomized model test, its fuzz target and the
// exhaustive checker:
//   1. presses: every physical press reaches the application at most once (as itself, as its
//      copy, or as a keystroke that gives it back). A press that is neither part of a fired
//      gesture nor taken by the picker (a digit that selects, Escape that cancels) reaches it by
//      the time everything has settled. No keystroke is given back that no press accounts for.
//      A press that reaches the application is part of no gesture, except a press of Space
//      alone, which reaches it at once: no keystroke is ever given back for a press that fired
//      a gesture.
//   2. order: the user's events reach the application in the order they were made, and presses
//      in the order they were pressed; the application never receives a key-up or a repeat
//      without its key-down (but for a key-up that the tap missed, which the system passes as it
//      is), nor a key-down of a key it holds down; whenever nothing is on its way, it holds down
//      only keys the user holds.
//   3. settled: after a long quiet with no key held, every entry is as it started, no key is
//      consumed and no posted key is noted as on its way.
//   4. lines: a double's lines come in the decision of a fresh press of its chord, which is
//      swallowed, when the chord's previous press was released at most 340 ms before, with no
//      other press since, and neither press was part of a gesture before. A hold's lines come
//      from the timer, once, for a press of its chord held at least 560 ms with no other press
//      since, that is part of no gesture. Each gesture's lines are those its chord names for
//      its kind, "invoke" before "modes". "select" N comes only for a key-down of digit N, and
//      "cancel" only for a key-down of Escape or of a key that is no configured chord, each
//      while the picker is shown and at most once a decision; "pointer" only for a click while
//      the picker is shown.
//   5. names: the decision trace names a key event by code only when the decision's own record
//      (KeyDecision::gesture_key) says so. Every event that the decision swallows, or whose
//      decision writes a gesture's or a select line, is named; no event of a key that is no chord's
//      key, no picker digit and not Escape ever is.
// "Another press" is a fresh key-down of another key that the picker did not take. Times are
// the tap's and the timer's: when the recogniser decided. A press whose key-up the tap missed
// counts as released when the watcher learns of it: when the key goes down again, or when the
// system turns the tap on again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gestures/recogniser.h"

namespace kivo::model {

// The keys one world knows, so that its state is a few fixed arrays and bit sets.
inline constexpr size_t MAX_KEYS = 8;

struct KeyLabel {
  KeyCode key_code;
  std::string_view name;
};

// Appends small numbers, seven bits a byte, to a canonical encoding of a world.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  void put(uint64_t value) {
    do {
      out_.push_back(static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
      value >>= 7;
    } while (value != 0);
  }
  template <typename E>
    requires std::is_enum_v<E>
  void put(E value) {
    put(static_cast<uint64_t>(value));
  }
  void put_flags(std::initializer_list<bool> flags) {
    uint64_t value = 0;
    for (bool flag : flags) value = value << 1 | flag;
    put(value);
  }
  // The age of a stamp, capped where larger ages no longer differ.
  void put_age(uint64_t stamp, uint64_t now, uint64_t cap) {
    put(std::min(elapsed_ms(stamp, now), cap));
  }
  // An absent stamp is older than any capped age.
  void put_age(std::optional<uint64_t> stamp, uint64_t now, uint64_t cap) {
    if (stamp) return put_age(*stamp, now, cap);
    put(cap + 1);
  }

 private:
  std::string& out_;
};

// The keys of a world and the chords of its table, by small numbers and by name.
class KeySet {
 public:
  KeySet(const GestureTable& table, const std::vector<KeyLabel>& keys)
      : table_(&table), keys_(&keys) {}

  const GestureTable& table() const { return *table_; }
  size_t size() const { return keys_->size(); }
  KeyCode key_code(uint8_t index) const { return (*keys_)[index].key_code; }
  // MAX_KEYS for a key the world does not know.
  uint8_t index(KeyCode key_code) const {
    for (size_t k = 0; k < keys_->size(); ++k) {
      if ((*keys_)[k].key_code == key_code) return static_cast<uint8_t>(k);
    }
    return MAX_KEYS;
  }
  uint8_t bit(KeyCode key_code) const {
    const uint8_t k = index(key_code);
    return k < MAX_KEYS ? static_cast<uint8_t>(1u << k) : 0;
  }

  // Modifier sets matter only by the chord they make: the recogniser and the invariants compare
  // them only with the table's chords, and with each other's when both make one. 0 for none.
  uint64_t chord_class(KeyCode key_code, ModifierSet modifiers) const {
    uint64_t number = 1;
    for (const auto& [chord, entry] : *table_) {
      if (chord == Chord{key_code, modifiers}) return number;
      ++number;
    }
    return 0;
  }

  std::string describe(Chord chord) const {
    std::string text;
    if (chord.modifiers & MODIFIER_CONTROL) text += "Control+";
    if (chord.modifiers & MODIFIER_ALT) text += "Alt+";
    if (chord.modifiers & MODIFIER_SHIFT) text += "Shift+";
    if (chord.modifiers & MODIFIER_META) text += "Meta+";
    const uint8_t k = index(chord.key_code);
    return text + (k < MAX_KEYS ? std::string((*keys_)[k].name) : std::to_string(chord.key_code));
  }

  std::string describe(const KeyEvent& event) const {
    return describe(Chord{event.key_code, modifiers_from_event_flags(event.flags)}) +
           (event.down ? (event.repeat ? " repeat" : " down") : " up");
  }

 private:
  const GestureTable* table_;
  const std::vector<KeyLabel>* keys_;
};

// Follows every press from the tap's decision to the application, every line the recogniser
// writes and every event the application receives, and records the first thing that breaks.
class Invariants {
 public:
  using PressId = uint32_t;  // 0 for none
  static constexpr PressId NO_PRESS = 0;

  explicit Invariants(KeySet keys) : keys_(keys) {
    tap_press_.fill(NO_PRESS);
    last_press_.fill(NO_PRESS);
  }

  const std::string& problem() const { return problem_; }
  void fault(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  // The tap decided a user's key event at `now`, with the picker as the decision saw it. Gives
  // the press the event belongs to: a fresh press is a new one.
  PressId key_decided(const KeyEvent& event, bool picker, Verdict verdict,
                      const ActionList& actions, uint64_t now) {
    const uint8_t key = keys_.index(event.key_code);
    if (key == MAX_KEYS) {
      fault("a key the world does not know");
      return NO_PRESS;
    }
    const bool fresh = event.down && !event.repeat;
    if (fresh) release_learned(event.key_code, now);
    PressId id = tap_press_[key];
    PressId previous = NO_PRESS;
    if (fresh) {
      previous = last_press_[key];
      const ModifierSet modifiers = modifiers_from_event_flags(event.flags);
      id = ++last_press_id_;
      presses_.push_back({id, key, modifiers, keys_.chord_class(event.key_code, modifiers) != 0});
      presses_.back().down_ms = now;
      tap_press_[key] = last_press_[key] = id;
    }
    check_key_lines(event, picker, verdict, actions, find(id), find(previous), now);
    if (!event.down) tap_press_[key] = NO_PRESS;
    Press* press = find(id);
    if (press == nullptr) return NO_PRESS;
    if (fresh && !press->taken) {
      for (Press& other : presses_) {
        if (other.key != key) other.interrupted = true;
      }
    }
    if (!event.down) {
      press->released = true;
      press->up_ms = now;
    }
    if (fresh && verdict != Verdict::Swallow) press->given = true;
    return fresh ? id : NO_PRESS;
  }

  // The tap decided a user's key event that its decision's record called `named`.
  void key_named(const KeyEvent& event, bool named, Verdict verdict, const ActionList& actions) {
    const bool takes = verdict == Verdict::Swallow ||
                       std::any_of(actions.begin(), actions.end(), [](const WatcherAction& a) {
                         return a.kind == WatcherAction::Kind::RoleEvent ||
                                a.kind == WatcherAction::Kind::SelectEvent;
                       });
    if (takes && !named) return fault("a key the recogniser took is not named in the trace");
    if (!named) return;
    const auto& table = keys_.table();
    const bool chord_key = std::any_of(table.begin(), table.end(), [&](const auto& entry) {
      return entry.first.key_code == event.key_code;
    });
    const bool picker_key =
        event.key_code == ESCAPE_KEY_CODE ||
        std::any_of(std::begin(PICKER_DIGIT_KEYS), std::end(PICKER_DIGIT_KEYS),
                    [&](const PickerDigitKey& digit) { return digit.key_code == event.key_code; });
    if (!chord_key && !picker_key) fault("the trace names a key that no gesture acts on");
  }

  // The timer's role lines: each is the hold of a press held long enough, untouched by other
  // presses, that is part of no gesture yet, and whose key the keyboard (`keyboard_down`, a bit
  // for each key) still has down: a key-up the tap never saw makes no hold.
  void timer_passed(const ActionList& actions, uint64_t now, uint8_t keyboard_down) {
    for (const WatcherAction& action : actions) {
      if (action.kind == WatcherAction::Kind::SelectEvent ||
          action.kind == WatcherAction::Kind::CancelEvent) {
        return fault("a picker line from the timer");
      }
    }
    const ActionList roles = role_events(actions);
    if (roles.empty()) return;
    std::vector<Press*> candidates;
    bool key_up = false;
    for (Press& press : presses_) {
      if (press.configured && !press.released && !press.interrupted &&
          press.gesture == Gesture::None && elapsed_ms(press.down_ms, now) >= HOLD_DELAY_MS) {
        if (keyboard_down & (1u << press.key)) {
          candidates.push_back(&press);
        } else {
          key_up = true;
        }
      }
    }
    if (candidates.empty() && key_up) return fault("a hold fired for a key that is up");
    // The table has no order: each candidate alone, or two in either order.
    std::vector<std::vector<Press*>> choices;
    for (Press* press : candidates) choices.push_back({press});
    for (Press* a : candidates) {
      for (Press* b : candidates) {
        if (a != b) choices.push_back({a, b});
      }
    }
    for (const auto& choice : choices) {
      ActionList expected;
      for (const Press* press : choice) {
        const ActionList more = expected_roles(chord_of(*press), GestureKind::Hold);
        expected.insert(expected.end(), more.begin(), more.end());
      }
      if (same_roles(expected, roles)) {
        for (Press* press : choice) press->gesture = Gesture::Hold;
        return;
      }
    }
    fault("hold lines that no press held long enough makes");
  }

  // The watcher learns that the key-up of the key's press was missed: the press is released now.
  void release_learned(KeyCode key_code, uint64_t now) {
    const uint8_t key = keys_.index(key_code);
    if (key == MAX_KEYS) return;
    if (Press* press = find(tap_press_[key]); press != nullptr && !press->released) {
      press->released = true;
      press->up_ms = now;
    }
    tap_press_[key] = NO_PRESS;
  }

  // The tap was turned on again: what the watcher does then is give back, nothing more.
  void enabled_again(const ActionList& actions) {
    for (const WatcherAction& action : actions) {
      if (action.kind != WatcherAction::Kind::Keystroke) {
        return fault("a line written when the tap was turned on again");
      }
    }
  }

  // A keystroke is posted: it gives back the earliest press of its chord that may still reach
  // the application, which it names.
  PressId given_back(Chord chord) {
    if (chord == SPACE_CHORD || !keys_.table().contains(chord)) {
      fault("a keystroke given back for no configured chord");
      return NO_PRESS;
    }
    const uint8_t key = keys_.index(chord.key_code);
    const auto of_chord = [&](const Press& p) {
      return p.key == key && p.modifiers == chord.modifiers && p.configured && !p.given && !p.taken;
    };
    const auto press = std::find_if(presses_.begin(), presses_.end(), [&](const Press& p) {
      return of_chord(p) && p.gesture == Gesture::None;
    });
    if (press == presses_.end()) {
      fault(std::any_of(presses_.begin(), presses_.end(), of_chord)
                ? "a keystroke given back for a press that fired a gesture"
                : "a keystroke given back that no press accounts for");
      return NO_PRESS;
    }
    press->given = true;
    return press->id;
  }

  void clicked(bool pointer, bool picker) {
    if (pointer && !picker) fault("a pointer line while no picker is shown");
  }

  // The application receives an event: the user's (`user_seq` numbers it) or its copy, or a
  // keystroke's; `press` is the press a key-down is or gives back. A key-up the tap `missed`
  // reaches it as it is, even for a press it never received.
  void received(const KeyEvent& event, uint32_t user_seq, PressId press_id, bool missed = false) {
    if (user_seq != 0) {
      if (user_seq < last_received_seq_) {
        return fault("the application received the user's events out of the order made");
      }
      last_received_seq_ = user_seq;
    }
    if (Press* press = find(press_id); press != nullptr && !press->arrived) {
      if (press->overtaken) return fault("a press reached the application after a later one");
      press->arrived = true;
      for (Press& earlier : presses_) {
        if (earlier.id < press_id) earlier.overtaken = true;
      }
    }
    const uint8_t bit = keys_.bit(event.key_code);
    if (event.down && !event.repeat) {
      if (app_down_ & bit) return fault("the application received a key-down of a key it holds");
      app_down_ |= bit;
    } else if (!(app_down_ & bit)) {
      if (missed) return;
      fault(event.down ? "the application received a repeat without its key-down"
                       : "the application received a key-up without its key-down");
    } else if (!event.down) {
      app_down_ &= static_cast<uint8_t>(~bit);
    }
  }

  // Nothing is on its way to the application.
  void quiet(uint8_t held_by_user) {
    if (app_down_ & ~held_by_user) fault("the application holds down a key the user has released");
  }

  // A long quiet has passed with no key held.
  void settled(const WatcherState& state) {
    for (const Press& press : presses_) {
      if (!press.given && !press.taken && press.gesture == Gesture::None) {
        return fault("a press of " + keys_.describe(chord_of(press)) + " vanished");
      }
    }
    for (const auto& [chord, entry] : state.chord_table) {
      if (entry.pending_tap_ms || entry.hold_started_ms || entry.is_down || entry.hold_fired ||
          entry.double_fired || entry.interrupted) {
        return fault("an entry did not return to its initial state");
      }
    }
    if (!state.consumed_keys.empty()) return fault("consumed keys remain");
    if (!state.posted_keys.empty()) fault("posted keys noted as on their way remain");
  }

  // Forgets the presses nothing can happen to any more, so that equal futures encode alike.
  void collect(uint64_t now) {
    std::erase_if(presses_, [&](const Press& press) {
      const bool done = press.given ? press.arrived : press.taken || press.gesture != Gesture::None;
      return press.released && done &&
             !(may_start_double(press) && elapsed_ms(press.up_ms, now) <= DOUBLE_TAP_WINDOW_MS);
    });
  }

  // True when the application has received a later event of the user's than this one.
  bool overtaken(uint32_t user_seq) const { return user_seq < last_received_seq_; }

  uint8_t app_down() const { return app_down_; }

  // A press as the encoding names it: its place among the presses kept, 0 for none.
  uint64_t press_number(PressId id) const {
    const auto press =
        std::find_if(presses_.begin(), presses_.end(), [id](const Press& p) { return p.id == id; });
    return press == presses_.end() ? 0 : 1 + (press - presses_.begin());
  }

  // Of a press, only what can still matter: its times while it may become a hold or start a
  // double, and whether it was interrupted or overtaken while that can still be asked.
  void encode(Encoder& out, uint64_t now) const {
    out.put(app_down_);
    out.put(presses_.size());
    for (const Press& press : presses_) {
      const bool may_hold = press.configured && !press.released && !press.interrupted &&
                            press.gesture == Gesture::None;
      out.put(press.key);
      out.put(keys_.chord_class(keys_.key_code(press.key), press.modifiers));
      out.put_flags({press.released, press.given, press.arrived, press.taken,
                     press.configured && press.interrupted, press.overtaken && !press.arrived});
      out.put(press.gesture);
      out.put(may_hold ? std::min(elapsed_ms(press.down_ms, now), HOLD_DELAY_MS) : 0);
      out.put(may_start_double(press)
                  ? std::min(elapsed_ms(press.up_ms, now), DOUBLE_TAP_WINDOW_MS + 1)
                  : 0);
    }
    for (size_t k = 0; k < keys_.size(); ++k) {
      out.put(press_number(tap_press_[k]));
      out.put(press_number(last_press_[k]));
    }
  }

 private:
  enum class Gesture : uint8_t { None, DoubleFirst, DoubleSecond, Hold };

  // A physical press as the tap saw it go down, kept while something may still happen to it.
  struct Press {
    PressId id = NO_PRESS;
    uint8_t key = 0;  // index into the world's keys
    ModifierSet modifiers = 0;
    bool configured = false;   // its chord is in the table
    bool released = false;     // the tap has seen its key-up
    bool given = false;        // passed, reposted or given back: on its way or arrived
    bool arrived = false;      // the application has received its key-down
    bool taken = false;        // the picker took it
    bool interrupted = false;  // another press came after it
    bool overtaken = false;    // a later press reached the application first
    Gesture gesture = Gesture::None;
    uint64_t down_ms = 0;
    uint64_t up_ms = 0;
  };

  Press* find(PressId id) {
    const auto press =
        std::find_if(presses_.begin(), presses_.end(), [id](const Press& p) { return p.id == id; });
    return press == presses_.end() || id == NO_PRESS ? nullptr : &*press;
  }

  Chord chord_of(const Press& press) const { return {keys_.key_code(press.key), press.modifiers}; }

  // The latest press of its key, released, that a double could still start with.
  bool may_start_double(const Press& press) const {
    return press.configured && press.released && press.gesture == Gesture::None &&
           last_press_[press.key] == press.id;
  }

  static ActionList role_events(const ActionList& actions) {
    ActionList roles;
    for (const WatcherAction& action : actions) {
      if (action.kind == WatcherAction::Kind::RoleEvent) roles.push_back(action);
    }
    return roles;
  }

  // The same role events, each fired by the same chord: which chord fired one is not part of
  // what two actions compare equal by.
  static bool same_roles(const ActionList& a, const ActionList& b) {
    return a == b && std::equal(a.begin(), a.end(), b.begin(),
                                [](const WatcherAction& x, const WatcherAction& y) {
                                  return x.fired_by == y.fired_by;
                                });
  }

  ActionList expected_roles(Chord chord, GestureKind kind) const {
    ActionList roles;
    role_events_for(chord, keys_.table().at(chord), kind, roles);
    return roles;
  }

  // The lines of a key event's decision, and what they make of its press.
  void check_key_lines(const KeyEvent& event, bool picker, Verdict verdict,
                       const ActionList& actions, Press* press, Press* previous, uint64_t now) {
    int selects = 0, cancels = 0;
    for (const WatcherAction& action : actions) {
      if (action.kind == WatcherAction::Kind::SelectEvent) {
        ++selects;
        const auto digit =
            std::find_if(std::begin(PICKER_DIGIT_KEYS), std::end(PICKER_DIGIT_KEYS),
                         [&](const PickerDigitKey& key) { return key.key_code == event.key_code; });
        if (!picker || !event.down || digit == std::end(PICKER_DIGIT_KEYS) ||
            digit->number != action.number) {
          return fault("a select line that no digit pressed under the picker makes");
        }
      } else if (action.kind == WatcherAction::Kind::CancelEvent) {
        ++cancels;
        const bool escape = event.key_code == ESCAPE_KEY_CODE;
        if (!picker || !event.down ||
            (!escape &&
             keys_.table().contains({event.key_code, modifiers_from_event_flags(event.flags)}))) {
          return fault("a cancel line that no key-down under the picker makes");
        }
      }
    }
    if (selects + cancels > 1) return fault("more than one picker line for one key event");
    if (selects == 1 && verdict != Verdict::Swallow) {
      return fault("a digit that selects reaches the application");
    }
    // Escape that goes on cancels as any other key does.
    const bool taken = selects == 1 || (cancels == 1 && event.key_code == ESCAPE_KEY_CODE &&
                                        verdict == Verdict::Swallow);
    if (taken && event.down && !event.repeat && press != nullptr) press->taken = true;

    const ActionList roles = role_events(actions);
    if (roles.empty()) return;
    if (!event.down || event.repeat || press == nullptr) {
      return fault("role lines for a repeat or a release");
    }
    if (!press->configured ||
        !same_roles(roles, expected_roles(chord_of(*press), GestureKind::Double))) {
      return fault("role lines that are not this chord's double");
    }
    if (verdict != Verdict::Swallow) {
      return fault("the press that completes a double is not swallowed");
    }
    if (previous == nullptr) return fault("a double with no earlier press of its chord");
    if (previous->modifiers != press->modifiers) return fault("a double of two different chords");
    if (!previous->released || elapsed_ms(previous->up_ms, now) > DOUBLE_TAP_WINDOW_MS) {
      return fault("a double after the window");
    }
    if (previous->interrupted) return fault("a double across another press");
    if (previous->gesture != Gesture::None) return fault("a press in two gestures");
    if (previous->given && chord_of(*press) != SPACE_CHORD) {
      return fault("a double whose first press reached the application");
    }
    previous->gesture = Gesture::DoubleFirst;
    press->gesture = Gesture::DoubleSecond;
  }

  KeySet keys_;
  std::vector<Press> presses_;  // in the order pressed
  PressId last_press_id_ = NO_PRESS;
  std::array<PressId, MAX_KEYS> tap_press_;   // the press of each key the tap saw go down
  std::array<PressId, MAX_KEYS> last_press_;  // the latest press of each key
  uint32_t last_received_seq_ = 0;            // the latest user's event the application received
  uint8_t app_down_ = 0;                      // keys the application holds down, a bit for each
  std::string problem_;
};

}  // namespace kivo::model
