// Which key events the recogniser acts on as gesture keys at the moment they come: the only ones
// the decision trace names by code. Anything else, a PIN typed into a field among them, is
// "other".
#include <gtest/gtest.h>

#include <string>

#include "gesture_script.h"
#include "gestures/recogniser.h"

namespace kivo {
namespace {

using namespace script;

// One of the four modifier bits, so K with it alone forms a chord that the table under test does
// not hold.
constexpr uint64_t COMMAND = 0x100000;
constexpr uint64_t NON_COALESCED = 0x100;  // on almost every real event; no modifier

// The watcher's state just before the event. Everything defaults to idle, so a case names only
// what differs from that.
struct Moment {
  bool picker = false;
  bool k_held = false;      // Control+K is down
  bool space_held = false;  // Space is down
  // Code 0 is also KEY_A, so no case can say that A was taken. That costs nothing here: A is not a
  // picker key, as the case for a letter with the picker shown expects.
  KeyCode consumed = 0;     // a picker key whose release is to come; 0 for none
};

// Three kinds instead of two booleans, so that a case cannot describe a repeating release.
enum class Kind { Down, Repeat, Up };

// One event put to one moment. The flags are those the event itself carries, not those of the
// press that began the hold: K released after Control went up has k_held set but flags NONE.
struct Case {
  std::string what;
  Moment moment;
  Kind kind;
  KeyCode key_code;
  uint64_t flags;
  bool named;
};

// A repeat counts as a key-down too: Repeat gives repeat and down both true, Down gives only down,
// and Up gives neither.
KeyEvent event_of(const Case& c) {
  return {.key_code = c.key_code,
          .flags = c.flags,
          .repeat = c.kind == Kind::Repeat,
          .down = c.kind != Kind::Up};
}

TEST(GestureKeyEvent, NamesOnlyWhatTheChordsAndThePickerActOn) {
  const Case cases[] = {
      // Presses: only the chord's exact modifiers make the chord.
      {"Control+K pressed", {}, Kind::Down, KEY_K, CTRL, true},
      {"Control+K with a flag that is no modifier",
       {},
       Kind::Down,
       KEY_K,
       CTRL | NON_COALESCED,
       true},
      {"Control+K with Caps Lock, which is no modifier",
       {},
       Kind::Down,
       KEY_K,
       CTRL | CAPS_LOCK,
       true},
      {"a plain k", {}, Kind::Down, KEY_K, NONE, false},
      {"Command+K", {}, Kind::Down, KEY_K, COMMAND, false},
      {"Shift+Control+K", {}, Kind::Down, KEY_K, CTRL | SHIFT, false},
      {"a plain k while Control+K is held", {.k_held = true}, Kind::Down, KEY_K, NONE, false},
      {"Space alone", {}, Kind::Down, SPACE, NONE, true},
      {"Shift+Space", {}, Kind::Down, SPACE, SHIFT, false},
      {"a letter that no chord names", {}, Kind::Down, KEY_J, CTRL, false},
      // Repeats and releases: those of a held chord, whatever the modifiers by then.
      {"Control+K repeating while held", {.k_held = true}, Kind::Repeat, KEY_K, CTRL, true},
      {"K repeating after Control went up", {.k_held = true}, Kind::Repeat, KEY_K, NONE, true},
      {"Control+K repeating, not held", {}, Kind::Repeat, KEY_K, CTRL, true},
      {"a plain k repeating, no chord held", {}, Kind::Repeat, KEY_K, NONE, false},
      {"K released after Control", {.k_held = true}, Kind::Up, KEY_K, NONE, true},
      {"Control+K released", {.k_held = true}, Kind::Up, KEY_K, CTRL, true},
      {"Control+K released, pressed before the watcher", {}, Kind::Up, KEY_K, CTRL, false},
      {"a plain k released, no chord held", {}, Kind::Up, KEY_K, NONE, false},
      {"Space repeating while held", {.space_held = true}, Kind::Repeat, SPACE, NONE, true},
      {"Space released with Shift while held", {.space_held = true}, Kind::Up, SPACE, SHIFT, true},
      // The picker's keys: only while it is shown, and what it took.
      {"digit 1, the picker hidden", {}, Kind::Down, DIGIT_1, NONE, false},
      {"digit 9, the picker hidden", {}, Kind::Down, DIGIT_9, NONE, false},
      {"Escape, the picker hidden", {}, Kind::Down, ESCAPE, NONE, false},
      {"digit 1 released, the picker hidden", {}, Kind::Up, DIGIT_1, NONE, false},
      {"digit 1, the picker shown", {.picker = true}, Kind::Down, DIGIT_1, NONE, true},
      {"Shift+9, the picker shown", {.picker = true}, Kind::Down, DIGIT_9, SHIFT, true},
      {"Escape, the picker shown", {.picker = true}, Kind::Down, ESCAPE, NONE, true},
      {"digit 0, the picker shown", {.picker = true}, Kind::Down, DIGIT_0, NONE, false},
      {"keypad 1, the picker shown", {.picker = true}, Kind::Down, KEYPAD_1, NONE, false},
      {"a letter, the picker shown", {.picker = true}, Kind::Down, KEY_A, NONE, false},
      {"digit 1 repeating, pressed before the picker was shown",
       {.picker = true},
       Kind::Repeat,
       DIGIT_1,
       NONE,
       false},
      {"digit 1 released, pressed before the picker was shown",
       {.picker = true},
       Kind::Up,
       DIGIT_1,
       NONE,
       false},
      {"digit 1 repeating, taken by the picker",
       {.picker = true, .consumed = DIGIT_1},
       Kind::Repeat,
       DIGIT_1,
       NONE,
       true},
      {"digit 1 released after the picker was hidden",
       {.consumed = DIGIT_1},
       Kind::Up,
       DIGIT_1,
       NONE,
       true},
      {"Escape released, taken by the picker", {.consumed = ESCAPE}, Kind::Up, ESCAPE, NONE, true},
      {"digit 1 pressed again, its release missed, the picker hidden",
       {.consumed = DIGIT_1},
       Kind::Down,
       DIGIT_1,
       NONE,
       false},
      {"digit 2 released while the picker holds 1",
       {.picker = true, .consumed = DIGIT_1},
       Kind::Up,
       19,
       NONE,
       false},
  };
  Result<GestureTable, CommandError> table =
      build_gesture_table("double:Control+KeyK", "hold:Space");
  ASSERT_TRUE(table);
  for (const Case& c : cases) {
    WatcherState state;
    state.chord_table = *table;
    state.picker_active = c.moment.picker;
    state.chord_table.at({KEY_K, MODIFIER_CONTROL}).is_down = c.moment.k_held;
    state.chord_table.at(SPACE_CHORD).is_down = c.moment.space_held;
    if (c.moment.consumed != 0) state.consumed_keys.insert(c.moment.consumed);
    ActionList actions;
    EXPECT_EQ(decide_key(state, event_of(c), 0, actions).gesture_key, c.named) << c.what;
  }
}

}  // namespace
}  // namespace kivo
