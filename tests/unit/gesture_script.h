// Scripted timelines for the recogniser: each step is a key event, a timer pass or a picker
// change at a time, with the verdict and the actions it must give.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gestures/recogniser.h"

namespace kivo {

inline void PrintTo(const WatcherAction& action, std::ostream* out) {
  switch (action.kind) {
    case WatcherAction::Kind::RoleEvent:
      *out << (action.role == GestureRole::Invoke ? "invoke" : "modes");
      break;
    case WatcherAction::Kind::CancelEvent:
      *out << "cancel";
      break;
    case WatcherAction::Kind::SelectEvent:
      *out << "select " << int(action.number);
      break;
    case WatcherAction::Kind::Keystroke:
      *out << "keystroke " << action.chord.key_code << "/" << int(action.chord.modifiers)
           << (action.at_tap ? " at the tap" : "");
      break;
  }
}

inline std::ostream& operator<<(std::ostream& out, Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return out << "pass";
    case Verdict::Swallow:
      return out << "swallow";
    case Verdict::Repost:
      return out << "repost";
  }
  return out;
}

namespace script {

inline constexpr KeyCode KEY_A = 0, KEY_J = 38, KEY_K = 40, KEY_L = 37, SPACE = 49;
inline constexpr KeyCode DIGIT_0 = 29, DIGIT_1 = 18, DIGIT_9 = 25, KEYPAD_1 = 83, ESCAPE = 53;
inline constexpr uint64_t NONE = 0, CTRL = 0x40000, SHIFT = 0x20000, CAPS_LOCK = 0x10000;

inline const WatcherAction INVOKE = WatcherAction::role_event(GestureRole::Invoke);
inline const WatcherAction MODES = WatcherAction::role_event(GestureRole::Modes);
inline const WatcherAction CANCEL = WatcherAction::cancel_event();
inline WatcherAction select(uint8_t number) { return WatcherAction::select_event(number); }
// A keystroke posted ahead of every tap (the timer's, or one behind posts on their way).
inline WatcherAction keystroke(KeyCode key_code, uint64_t flags) {
  return WatcherAction::keystroke(Chord{key_code, modifiers_from_event_flags(flags)});
}
// The same keystroke posted by the tap callback at the tap.
inline WatcherAction at_tap(WatcherAction keystroke) {
  keystroke.at_tap = true;
  return keystroke;
}

// Back: a key event the watcher posted comes back through the tap.
struct Step {
  enum class Op { Down, Repeat, Up, Tick, PickerOn, PickerOff, BackDown, BackUp } op;
  uint64_t t = 0;
  KeyCode key_code = 0;
  uint64_t flags = 0;
  Verdict verdict = Verdict::Pass;
  ActionList actions;
};

inline Step down(uint64_t t, KeyCode key, uint64_t flags, Verdict verdict, ActionList a = {}) {
  return {Step::Op::Down, t, key, flags, verdict, std::move(a)};
}
inline Step repeat(uint64_t t, KeyCode key, uint64_t flags, Verdict verdict, ActionList a = {}) {
  return {Step::Op::Repeat, t, key, flags, verdict, std::move(a)};
}
inline Step up(uint64_t t, KeyCode key, uint64_t flags, Verdict verdict, ActionList a = {}) {
  return {Step::Op::Up, t, key, flags, verdict, std::move(a)};
}
inline Step tick(uint64_t t, ActionList a = {}) {
  return {Step::Op::Tick, t, 0, 0, Verdict::Pass, std::move(a)};
}
// A given-back keystroke's key-down and key-up, or a reposted key event, coming back.
inline Step back_down(KeyCode key) { return {Step::Op::BackDown, 0, key, 0, Verdict::Pass, {}}; }
inline Step back_up(KeyCode key) { return {Step::Op::BackUp, 0, key, 0, Verdict::Pass, {}}; }
inline Step picker_on() { return {Step::Op::PickerOn, 0, 0, 0, Verdict::Pass, {}}; }
inline Step picker_off() { return {Step::Op::PickerOff, 0, 0, 0, Verdict::Pass, {}}; }

inline constexpr Verdict PASS = Verdict::Pass;
inline constexpr Verdict SWALLOW = Verdict::Swallow;
inline constexpr Verdict REPOST = Verdict::Repost;

struct Timeline {
  std::string name;
  std::vector<Step> steps;
};

inline WatcherState state_for(std::optional<std::string_view> invoke,
                              std::optional<std::string_view> modes) {
  Result<GestureTable, CommandError> table = build_gesture_table(invoke, modes);
  EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error().text);
  WatcherState state;
  if (table.ok()) state.chord_table = std::move(table).value();
  return state;
}

// Plays each timeline on a fresh state of the given gestures.
inline void play(std::optional<std::string_view> invoke, std::optional<std::string_view> modes,
                 const std::vector<Timeline>& timelines) {
  for (const Timeline& timeline : timelines) {
    WatcherState state = state_for(invoke, modes);
    for (size_t i = 0; i < timeline.steps.size(); ++i) {
      const Step& step = timeline.steps[i];
      SCOPED_TRACE(timeline.name + ", step " + std::to_string(i + 1));
      ActionList actions;
      switch (step.op) {
        case Step::Op::PickerOn:
        case Step::Op::PickerOff:
          state.picker_active = step.op == Step::Op::PickerOn;
          continue;
        case Step::Op::Tick:
          timer_pass(state, step.t, actions);
          break;
        case Step::Op::BackDown:
        case Step::Op::BackUp:
          note_own_key_event(state, {step.key_code, 0, false, step.op == Step::Op::BackDown});
          continue;
        default: {
          const KeyEvent event{step.key_code, step.flags, step.op == Step::Op::Repeat,
                               step.op != Step::Op::Up};
          EXPECT_EQ(decide_key_event(state, event, step.t, actions), step.verdict);
        }
      }
      EXPECT_EQ(actions, step.actions);
    }
  }
}

}  // namespace script
}  // namespace kivo
