// The recogniser's rules, one table of timelines per group.
#include "gestures/recogniser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "gesture_script.h"

namespace kivo {
namespace {

using namespace script;

// Plain form of a give-back: expected when the timer's pass hands the press back, or when a key
// does so while earlier posts are still on their way. Those posts are noted in posted_keys as a
// key-down and a key-up, and while such notes remain, the keys that would overtake them are
// reposted.
const WatcherAction CTRL_K = keystroke(KEY_K, CTRL);
const WatcherAction CTRL_J = keystroke(KEY_J, CTRL);
// Given back by the tap callback, with nothing posted on its way: posted at the tap.
const WatcherAction CTRL_K_AT_TAP = at_tap(CTRL_K);
// The form for a give-back during a key event with no earlier posts outstanding. It leaves no note
// behind, so the key that caused it can pass at once: in the posting table further down, Space at
// 100 gives back such a tap and still gets PASS.
const WatcherAction CTRL_J_AT_TAP = at_tap(CTRL_J);

// How to read the tables: a step carries a time in milliseconds, a key, its flags and the expected
// verdict, and the braces after it list the actions expected from that step. A step without braces
// expects no action, which is what makes a trailing tick meaningful: it shows that nothing fires
// or comes back late.
TEST(Recogniser, GeneralChordWithDouble) {
  // The double's window is 340 ms and starts at the first release, not at the press. Released at
  // 50, the tap is due at 390: a pass at 389 leaves it alone and one at 390 gives it back, yet a
  // second press arriving at 390 before the timer still completes the double. At 391 the old tap
  // comes back first, and that press, released at 450, opens a window of its own ending at 790.
  play("double:Control+KeyK", {},
       {
           {"a single tap is given back once its window has passed",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW), tick(389),
             tick(390, {CTRL_K}), tick(800)}},
           {"a second press inside the window fires",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(250, KEY_K, CTRL, SWALLOW, {INVOKE}), up(300, KEY_K, CTRL, SWALLOW), tick(700)}},
           {"the window includes its last millisecond",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(390, KEY_K, CTRL, SWALLOW, {INVOKE}), up(400, KEY_K, CTRL, SWALLOW)}},
           {"a late second press the timer has not reached gives the first tap back",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(391, KEY_K, CTRL, SWALLOW, {CTRL_K_AT_TAP}), up(450, KEY_K, CTRL, SWALLOW),
             tick(789), tick(790, {CTRL_K})}},
           {"a tap then another key: the tap comes back at the tap, and the key passes as itself",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(150, KEY_J, NONE, PASS, {CTRL_K_AT_TAP}), up(170, KEY_J, NONE, PASS), tick(500)}},
           {"held while two other keys go down: given back once, before the first",
            {down(0, KEY_K, CTRL, SWALLOW), down(100, KEY_J, CTRL, PASS, {CTRL_K_AT_TAP}),
             up(120, KEY_J, CTRL, PASS), down(200, KEY_L, CTRL, PASS), up(220, KEY_L, CTRL, PASS),
             up(300, KEY_K, CTRL, SWALLOW), tick(700)}},
           {"held while another key repeats: given back once",
            {down(0, KEY_K, CTRL, SWALLOW), down(0, KEY_L, NONE, PASS, {CTRL_K_AT_TAP}),
             repeat(0, KEY_L, NONE, PASS), repeat(30, KEY_L, NONE, PASS), up(60, KEY_L, NONE, PASS),
             up(90, KEY_K, CTRL, SWALLOW), tick(500)}},
           {"auto-repeat is swallowed and changes nothing",
            {down(0, KEY_K, CTRL, SWALLOW), repeat(30, KEY_K, CTRL, SWALLOW),
             repeat(60, KEY_K, CTRL, SWALLOW), up(90, KEY_K, CTRL, SWALLOW), tick(430, {CTRL_K})}},
           {"with Shift it is another key and gives back the held tap",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, KEY_K, CTRL | SHIFT, PASS, {CTRL_K_AT_TAP}),
             up(150, KEY_K, CTRL | SHIFT, PASS), tick(500)}},
           {"Caps Lock is no modifier",
            {down(0, KEY_K, CTRL | CAPS_LOCK, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, KEY_K, CTRL, SWALLOW, {INVOKE}), up(150, KEY_K, CTRL | CAPS_LOCK, SWALLOW)}},
           {"released after Control, the key still ends its press",
            {down(0, KEY_K, CTRL, SWALLOW), up(80, KEY_K, NONE, SWALLOW), tick(419),
             tick(420, {CTRL_K})}},
           {"released after Control, then released with Shift",
            {down(0, KEY_K, CTRL, SWALLOW), up(80, KEY_K, SHIFT, SWALLOW),
             down(100, KEY_K, CTRL, SWALLOW, {INVOKE}), up(150, KEY_K, NONE, SWALLOW)}},
           {"a release whose press the application received passes",
            {down(0, KEY_K, CTRL | SHIFT, PASS), up(80, KEY_K, CTRL, PASS), tick(500),
             down(600, KEY_K, CTRL, SWALLOW), up(650, KEY_K, CTRL, SWALLOW), tick(990, {CTRL_K})}},
           {"a release never seen pressed passes and holds nothing back",
            {up(0, KEY_K, CTRL, PASS), tick(400), down(500, KEY_K, CTRL, SWALLOW)}},
           {"a clock that goes back counts as no time",
            {down(100, KEY_K, CTRL, SWALLOW), up(200, KEY_K, CTRL, SWALLOW), tick(150),
             down(50, KEY_K, CTRL, SWALLOW, {INVOKE}), up(60, KEY_K, CTRL, SWALLOW)}},
           {"unknown key codes and odd flags pass",
            {down(0, 0xFFFF, ~uint64_t{0}, PASS), up(10, 0xFFFF, ~uint64_t{0}, PASS),
             up(20, 0x7FFF, 0, PASS)}},
       });
}

// The hold's delay is 560 ms and counts from the press, where the double's window counts from a
// release.
TEST(Recogniser, GeneralChordWithHold) {
  // Once the chord's key is down, its repeats and its release belong to the press whatever
  // modifiers they carry, so letting go of Control first does not leak the key to the application.
  // After the release that claim is gone: the repeat at 700, without modifiers, passes. A press at
  // 700 after a fired hold counts afresh and is due at 700 + 560 = 1260.
  play("hold:Control+KeyJ", {},
       {
           {"held long enough: fires once",
            {down(0, KEY_J, CTRL, SWALLOW), tick(559), tick(560, {INVOKE}), tick(600),
             repeat(620, KEY_J, CTRL, SWALLOW), tick(2000), up(2100, KEY_J, CTRL, SWALLOW),
             tick(2500)}},
           {"released early: the release gives the press back",
            {down(0, KEY_J, CTRL, SWALLOW), tick(300),
             up(300, KEY_J, CTRL, SWALLOW, {CTRL_J_AT_TAP}), tick(900)}},
           {"interrupted: given back and never fires",
            {down(0, KEY_J, CTRL, SWALLOW), down(100, KEY_L, NONE, PASS, {CTRL_J_AT_TAP}),
             up(150, KEY_L, NONE, PASS), tick(700), up(800, KEY_J, CTRL, SWALLOW), tick(900)}},
           {"after it fired another key gives nothing back",
            {down(0, KEY_J, CTRL, SWALLOW), tick(565, {INVOKE}), down(600, KEY_L, NONE, PASS),
             up(650, KEY_J, CTRL, SWALLOW)}},
           {"repeats that arrive with other modifiers still belong to the press",
            {down(0, KEY_J, CTRL, SWALLOW), repeat(100, KEY_J, CTRL | SHIFT, SWALLOW),
             repeat(150, KEY_J, NONE, SWALLOW), tick(560, {INVOKE}), up(600, KEY_J, NONE, SWALLOW),
             repeat(700, KEY_J, NONE, PASS)}},
           {"a press after a fired hold starts over",
            {down(0, KEY_J, CTRL, SWALLOW), tick(560, {INVOKE}), up(600, KEY_J, CTRL, SWALLOW),
             down(700, KEY_J, CTRL, SWALLOW), tick(1259), tick(1260, {INVOKE})}},
       });
  // The two configurations spell the modifier differently but name the same chord, so one table
  // entry serves both roles. A single hold then yields both actions from the same pass, and their
  // order is part of the expectation.
  play("hold:Control+KeyJ", "hold:Ctrl+KeyJ",
       {{"both roles: invoke before modes",
         {down(0, KEY_J, CTRL, SWALLOW), tick(560, {INVOKE, MODES}),
          up(600, KEY_J, CTRL, SWALLOW)}}});
}

// With both gestures on one chord, the length of the first press decides: still down at 560 it is
// the hold's, released sooner it becomes a tap that waits for the double.
TEST(Recogniser, GeneralChordWithDoubleAndHold) {
  // The press that completes a double must not count towards the hold as well. Pressed at 200, it
  // would reach the hold's delay at 760, so the silent pass at 900 with the key still down shows
  // that it does not. In the long press the release at 600 starts no window either, since the hold
  // has used the press; the pass at 1000, past 600 + 340 = 940, gives nothing back.
  play("double:Control+KeyK", "hold:Control+KeyK",
       {
           {"a double press fires the double and never the hold",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(200, KEY_K, CTRL, SWALLOW, {INVOKE}), tick(900), up(1000, KEY_K, CTRL, SWALLOW),
             tick(1400)}},
           {"a long press fires the hold and holds nothing back",
            {down(0, KEY_K, CTRL, SWALLOW), tick(560, {MODES}), up(600, KEY_K, CTRL, SWALLOW),
             tick(1000)}},
           {"a quick tap is held back for the double",
            {down(0, KEY_K, CTRL, SWALLOW), up(100, KEY_K, CTRL, SWALLOW), tick(440, {CTRL_K})}},
           {"a press that completed the double is the gesture's: another key gives nothing back",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(200, KEY_K, CTRL, SWALLOW, {INVOKE}), down(300, KEY_J, NONE, PASS),
             up(350, KEY_J, NONE, PASS), down(360, KEY_L, NONE, PASS),
             up(400, KEY_K, CTRL, SWALLOW), tick(900)}},
       });
}

// Bare Space is the exception to holding a press back: its first press goes straight to the
// application, so typing is not delayed.
TEST(Recogniser, SpaceWithDouble) {
  // Since the application already has the first press, an expired or interrupted tap is dropped
  // without a keystroke; giving it back would type a second space. The second press is swallowed
  // when it completes the double, and its repeats and release go with it, because the application
  // must not see a release for a press it never received.
  play("double:Space", {},
       {
           {"a double press: only the second press is swallowed",
            {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS),
             down(200, SPACE, NONE, SWALLOW, {INVOKE}), repeat(250, SPACE, NONE, SWALLOW),
             up(300, SPACE, NONE, SWALLOW), tick(700)}},
           {"a slow second press passes and fires nothing",
            {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS), down(550, SPACE, NONE, PASS),
             up(600, SPACE, NONE, PASS), tick(1000)}},
           {"a lone tap is never given back",
            {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS), tick(390), tick(1000)}},
           {"a stale tap the timer has not reached fires nothing",
            {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS), down(391, SPACE, NONE, PASS),
             up(400, SPACE, NONE, PASS)}},
           {"another key in between ends the chance of a double",
            {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS), down(100, KEY_J, NONE, PASS),
             up(120, KEY_J, NONE, PASS), down(150, SPACE, NONE, PASS), up(200, SPACE, NONE, PASS)}},
           {"auto-repeat of an ordinary press passes",
            {down(0, SPACE, NONE, PASS), repeat(300, SPACE, NONE, PASS),
             up(400, SPACE, NONE, PASS)}},
           {"a release never seen pressed passes",
            {up(0, SPACE, NONE, PASS), down(100, SPACE, NONE, PASS)}},
       });
  // The exception covers Space without modifiers, so Shift+Space is held back and returned as a
  // keystroke. That keystroke is noted at 390, which makes the plain Space at 400 a repost with a
  // note of its own. The first two copies coming back clear the keystroke but not the Space press,
  // so its release at 450 must be reposted too. Only when those copies are back does the press at
  // 500 pass.
  play("double:Shift+Space", {},
       {{"with Shift, Space is an ordinary chord",
         {down(0, SPACE, SHIFT, SWALLOW), up(50, SPACE, SHIFT, SWALLOW),
          tick(390, {keystroke(SPACE, SHIFT)}), down(400, SPACE, NONE, REPOST), back_down(SPACE),
          back_up(SPACE), up(450, SPACE, NONE, REPOST), back_down(SPACE), back_up(SPACE),
          down(500, SPACE, NONE, PASS)}}});
}

// A hold on Space lets the press through but swallows its repeats, otherwise the wait for the hold
// would fill the text with spaces.
TEST(Recogniser, SpaceWithHold) {
  // The release passes even after the hold has fired, because it has to match a press the
  // application received. Swallowing it would leave the application with Space still down.
  play({}, "hold:Space",
       {
           {"held: one space typed, repeats swallowed, the hold fires",
            {down(0, SPACE, NONE, PASS), repeat(100, SPACE, NONE, SWALLOW), tick(559),
             tick(560, {MODES}), repeat(600, SPACE, NONE, SWALLOW), up(700, SPACE, NONE, PASS),
             tick(1300)}},
           {"a quick tap passes and nothing is replayed",
            {down(0, SPACE, NONE, PASS), up(100, SPACE, NONE, PASS), tick(700)}},
           {"interrupted: the hold never fires and nothing is given back",
            {down(0, SPACE, NONE, PASS), down(100, KEY_J, NONE, PASS), up(120, KEY_J, NONE, PASS),
             tick(700), up(800, SPACE, NONE, PASS)}},
       });
  // The press at 100 is within 340 ms of the release at 50, so it completes the double and is
  // swallowed with its release. It would reach the hold's delay at 660, and the pass at 800 shows
  // that it does not fire a second gesture. In the other timeline the first press is simply long,
  // and both its ends pass.
  play(
      "double:Space", "hold:Space",
      {{"double and hold on Space: the double wins the second press",
        {down(0, SPACE, NONE, PASS), up(50, SPACE, NONE, PASS),
         down(100, SPACE, NONE, SWALLOW, {INVOKE}), tick(800), up(900, SPACE, NONE, SWALLOW)}},
       {"double and hold on Space: a long press fires the hold",
        {down(0, SPACE, NONE, PASS), tick(560, {MODES}), up(600, SPACE, NONE, PASS), tick(1000)}}});
}

// While the picker is shown, digits 1 to 9 and Escape are its own keys; an unrelated key cancels
// it and still goes on to the application.
TEST(Recogniser, PickerKeys) {
  // The digits need a table rather than arithmetic, as the key codes are not in digit order: 23
  // selects 5, 22 selects 6, and 24 and 27 lie between digits but select nothing. A key the picker
  // took at its press stays swallowed until its release, even after the picker closes. A key
  // pressed before the picker opened belongs to the application: its repeats pass and cancel, its
  // release passes, and only its next press is the picker's.
  play("double:Control+KeyK", {},
       {
           {"a digit selects; its repeats and release are swallowed",
            {picker_on(), down(0, DIGIT_1, NONE, SWALLOW, {select(1)}),
             repeat(40, DIGIT_1, NONE, SWALLOW), up(80, DIGIT_1, NONE, SWALLOW),
             down(100, DIGIT_9, SHIFT, SWALLOW, {select(9)}), up(120, DIGIT_9, SHIFT, SWALLOW)}},
           {"every picker digit selects its number",
            {picker_on(), down(0, 18, NONE, SWALLOW, {select(1)}),
             down(0, 19, NONE, SWALLOW, {select(2)}), down(0, 20, NONE, SWALLOW, {select(3)}),
             down(0, 21, NONE, SWALLOW, {select(4)}), down(0, 23, NONE, SWALLOW, {select(5)}),
             down(0, 22, NONE, SWALLOW, {select(6)}), down(0, 26, NONE, SWALLOW, {select(7)}),
             down(0, 28, NONE, SWALLOW, {select(8)}), down(0, 25, NONE, SWALLOW, {select(9)})}},
           {"the 0 key, a keypad digit and the keys between the digits cancel",
            {picker_on(), down(0, DIGIT_0, NONE, PASS, {CANCEL}), up(10, DIGIT_0, NONE, PASS),
             down(20, KEYPAD_1, NONE, PASS, {CANCEL}), down(30, 24, NONE, PASS, {CANCEL}),
             down(40, 27, NONE, PASS, {CANCEL}), down(50, KEY_A, NONE, PASS, {CANCEL})}},
           {"Escape cancels and is swallowed both ways",
            {picker_on(), down(0, ESCAPE, NONE, SWALLOW, {CANCEL}), up(50, ESCAPE, NONE, SWALLOW),
             picker_off(), down(100, ESCAPE, NONE, PASS), up(150, ESCAPE, NONE, PASS)}},
           {"a release after the picker closed is still swallowed",
            {picker_on(), down(0, DIGIT_1, NONE, SWALLOW, {select(1)}), picker_off(),
             repeat(30, DIGIT_1, NONE, SWALLOW), up(60, DIGIT_1, NONE, SWALLOW),
             down(90, DIGIT_1, NONE, PASS), up(100, DIGIT_1, NONE, PASS)}},
           {"without the picker digits are ordinary keys",
            {down(0, DIGIT_1, NONE, PASS), up(50, DIGIT_1, NONE, PASS)}},
           {"a digit held since before the picker: its repeats go on and cancel, its release "
            "reaches the application",
            {down(0, DIGIT_1, NONE, PASS), picker_on(), repeat(0, DIGIT_1, NONE, PASS, {CANCEL}),
             up(0, DIGIT_1, NONE, PASS), down(10, DIGIT_1, NONE, SWALLOW, {select(1)}),
             up(20, DIGIT_1, NONE, SWALLOW)}},
           {"Escape held since before the picker: the same",
            {down(0, ESCAPE, NONE, PASS), picker_on(), repeat(0, ESCAPE, NONE, PASS, {CANCEL}),
             up(0, ESCAPE, NONE, PASS), down(10, ESCAPE, NONE, SWALLOW, {CANCEL}),
             up(20, ESCAPE, NONE, SWALLOW)}},
           {"a configured chord is no cancel; its key held stays the chord's",
            {picker_on(), down(0, KEY_K, CTRL, SWALLOW), repeat(30, KEY_K, SHIFT, SWALLOW),
             up(60, KEY_K, CTRL, SWALLOW)}},
           {"another key cancels after giving back a held tap",
            {picker_on(), down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, KEY_A, NONE, PASS, {CANCEL, CTRL_K_AT_TAP})}},
       });
  // Digit1 is also a configured double here. If the chord saw the press, the release at 50 would
  // start a window and the pass at 500, later than 390, would give a tap back; that pass expects
  // nothing, so the press went to the picker alone.
  play("double:Digit1", {},
       {{"picker keys come before the chords",
         {picker_on(), down(0, DIGIT_1, NONE, SWALLOW, {select(1)}), up(50, DIGIT_1, NONE, SWALLOW),
          tick(500)}}});
}

// A keystroke posted by the timer arrives back later, while a key passed at the tap goes on
// immediately. Keys pressed in between would reach the application first, so they are reposted to
// queue behind it, and each repost is noted in turn.
TEST(Recogniser, KeysThatWouldOvertakeWhatWasPostedAreReposted) {
  // In the first timeline the order of notes matters: after K's two copies and one J copy are
  // back, a J press from the repeat at 396 is still outstanding, so the repeat at 397 is reposted
  // as well, and passing resumes after two more copies. In the timeline without returning copies,
  // the release at 1389 is still under a second after the posts at 390 and adds a note of its own;
  // at 2390 that note is 1001 ms old and no longer holds L up.
  play("double:Control+KeyK", "hold:Space",
       {
           {"a key and its repeats follow the timer's keystroke until their copies are back",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW), tick(390, {CTRL_K}),
             down(395, KEY_J, NONE, REPOST), repeat(396, KEY_J, NONE, REPOST), back_down(KEY_K),
             back_up(KEY_K), back_down(KEY_J), repeat(397, KEY_J, NONE, REPOST), back_down(KEY_J),
             back_down(KEY_J), repeat(398, KEY_J, NONE, PASS), up(399, KEY_J, NONE, PASS)}},
           {"what a key gives back behind the timer's keystroke is posted behind it too",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW), tick(390, {CTRL_K}),
             down(392, KEY_K, CTRL, SWALLOW), down(395, KEY_J, NONE, REPOST, {CTRL_K}),
             back_down(KEY_K), back_up(KEY_K), back_down(KEY_K), back_up(KEY_K), back_down(KEY_J),
             up(400, KEY_J, NONE, PASS), up(410, KEY_K, CTRL, SWALLOW)}},
           {"Space gives back a tap at the tap and passes; its repeats are still the hold's",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, SPACE, NONE, PASS, {CTRL_K_AT_TAP}), repeat(150, SPACE, NONE, SWALLOW),
             up(200, SPACE, NONE, PASS), down(300, KEY_J, NONE, PASS)}},
           {"a chord's press that gives back stays swallowed, and so does its release",
            {down(0, SPACE, NONE, PASS), down(100, KEY_K, CTRL, SWALLOW),
             up(150, KEY_K, CTRL, SWALLOW), up(200, SPACE, NONE, PASS)}},
           {"posts that never come back stop holding keys up after a second",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW), tick(390, {CTRL_K}),
             down(400, KEY_J, NONE, REPOST), up(1389, KEY_J, NONE, REPOST),
             down(2390, KEY_L, NONE, PASS)}},
           {"a copy coming back that was never noted changes nothing",
            {back_down(KEY_J), back_up(KEY_L), down(0, KEY_J, NONE, PASS),
             up(10, KEY_J, NONE, PASS)}},
       });
  // Outstanding posts change the verdict only for keys bound for the application. The digit and
  // Escape are swallowed, so they have nothing to overtake and act at once, while A and L cancel
  // the picker and are reposted.
  play("double:Control+KeyK", {},
       {{"the picker's own keys stay swallowed while posts are on their way",
         {picker_on(), down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
          tick(390, {CTRL_K}), down(395, KEY_A, NONE, REPOST, {CANCEL}),
          down(396, DIGIT_1, NONE, SWALLOW, {select(1)}),
          down(397, ESCAPE, NONE, SWALLOW, {CANCEL}), up(398, DIGIT_1, NONE, SWALLOW),
          up(399, KEY_A, NONE, REPOST), down(400, KEY_L, NONE, REPOST, {CANCEL})}}});
}

// The notes are a list of key, direction and time. This test follows entries in and out of that
// list, which the timelines can show only through verdicts.
TEST(PostedKeys, AreNotedInOrderAndTakenBackOneByOne) {
  WatcherState state = state_for("double:Control+KeyK", {});
  // In the braces of a key event the last field is true for a press and false for a release.
  ActionList actions;
  decide_key_event(state, {KEY_K, CTRL, false, true}, 0, actions);
  decide_key_event(state, {KEY_K, CTRL, false, false}, 50, actions);
  // The tap released at 50 is due at 50 + 340 = 390, so this pass gives it back and adds the two
  // notes for K that the expectations below start with.
  timer_pass(state, 390, actions);
  ASSERT_EQ(decide_key_event(state, {KEY_J, NONE, false, true}, 395, actions), REPOST);
  ASSERT_EQ(decide_key_event(state, {KEY_J, NONE, false, false}, 420, actions), REPOST);
  // The time in a note is when the post was decided, not when the original key went down: K reads
  // 390 although it was pressed at 0. The one-second expiry counts from it.
  EXPECT_EQ(state.posted_keys,
            (std::vector<PostedKey>{
                {KEY_K, true, 390}, {KEY_K, false, 390}, {KEY_J, true, 395}, {KEY_J, false, 420}}));
  // A copy that could not be made: the key-up's note goes, the rest stay in order.
  forget_posted_key(state, KEY_J, false);
  // The copy comes back without the Control flag, yet it clears the note of a Control+K release:
  // matching goes by key and direction. The K press noted earlier stays, so a copy need not be the
  // oldest note to be taken back.
  note_own_key_event(state, {KEY_K, NONE, false, false});
  EXPECT_EQ(state.posted_keys, (std::vector<PostedKey>{{KEY_K, true, 390}, {KEY_J, true, 395}}));
  note_own_key_event(state, {KEY_K, CTRL, false, true});
  note_own_key_event(state, {KEY_J, NONE, false, true});
  EXPECT_TRUE(state.posted_keys.empty());
  actions.clear();
  // With the list empty nothing can be overtaken, so a key passes again at 430, well before the
  // second that would have expired the notes.
  EXPECT_EQ(decide_key_event(state, {KEY_L, NONE, false, true}, 430, actions), PASS);

  // A keystroke that could not be made is forgotten whole.
  state.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL}).pending_tap_ms = 200;
  // The tap time is set by hand to 200, so the pass at 200 + 340 = 540 is the first that gives it
  // back. A keystroke adds two notes, and both have to be forgotten or the remaining one would
  // keep later keys reposted until it expires.
  timer_pass(state, 540, actions);
  EXPECT_EQ(state.posted_keys, (std::vector<PostedKey>{{KEY_K, true, 540}, {KEY_K, false, 540}}));
  forget_posted_key(state, KEY_K, true);
  forget_posted_key(state, KEY_K, false);
  EXPECT_TRUE(state.posted_keys.empty());
}

TEST(PostedKeys, ThatNeverComeBackAreForgottenByTheTimerAfterASecond) {
  WatcherState state = state_for("double:Control+KeyK", {});
  state.posted_keys = {{KEY_K, true, 100}, {KEY_K, false, 100}, {KEY_J, true, 300}};
  // Notes alone make the timer due, even with no tap or hold waiting: the oldest is from 100, plus
  // 1000 ms. Without a deadline, lost copies would stay in the list until some other event came
  // along.
  EXPECT_EQ(next_timer_deadline(state), 1100u);
  ActionList actions;
  timer_pass(state, 1099, actions);
  EXPECT_EQ(state.posted_keys.size(), 3u);
  timer_pass(state, 1100, actions);
  // Expiry goes note by note. At 1100 the K pair is exactly 1000 ms old and goes, while J from 300
  // is 800 ms old and stays, moving the deadline to 1300.
  EXPECT_EQ(state.posted_keys, (std::vector<PostedKey>{{KEY_J, true, 300}}));
  EXPECT_EQ(next_timer_deadline(state), 1300u);
  // Forgetting a note is bookkeeping only: the keystroke was already posted, so posting it again
  // here could type it twice.
  EXPECT_TRUE(actions.empty());
}

// The record says what each chord's pass did, and only what it did: a pass that fires or ends
// nothing says nothing, and a hold is reported once per press.
TEST(Recogniser, TheTimersPassSaysWhatItFiredGaveBackAndLetGo) {
  const Chord ctrl_k{KEY_K, MODIFIER_CONTROL};
  // Drops the actions and returns the pass's record, since this test is about the record. The
  // state is taken by reference, so successive calls continue from one another.
  const auto pass_at = [](WatcherState& state, uint64_t now) {
    ActionList actions;
    return timer_pass(state, now, actions);
  };
  using Kind = TimerOutcome::Kind;

  WatcherState taps = state_for("double:Control+KeyK", "double:Space");
  // Zero is a real tap time here, not an empty one: the field is optional, and its being set is
  // what marks a tap as waiting.
  taps.chord_table.at(ctrl_k).pending_tap_ms = 0;
  taps.chord_table.at(SPACE_CHORD).pending_tap_ms = 100;
  EXPECT_TRUE(pass_at(taps, DOUBLE_TAP_WINDOW_MS - 1).empty());
  // Both taps expire in the same way but are recorded differently. Control+K was held back, so it
  // is given back; Space at 100 had already reached the application, so 340 ms later it is merely
  // let go.
  EXPECT_EQ(pass_at(taps, DOUBLE_TAP_WINDOW_MS), (TimerPassRecord{{Kind::GivenBack, ctrl_k}}));
  EXPECT_EQ(pass_at(taps, DOUBLE_TAP_WINDOW_MS + 100),
            (TimerPassRecord{{Kind::LetGo, SPACE_CHORD}}));
  // Each expired tap was cleared by the pass that reported it, so a much later pass finds nothing
  // to report.
  EXPECT_TRUE(pass_at(taps, 2000).empty());

  // One chord carries a hold for one role and a double for the other. The key is still down in the
  // last pass, so its empty record shows that the fired hold is remembered and not reported every
  // millisecond after the threshold.
  WatcherState hold = state_for("hold:Control+KeyK", "double:Control+KeyK");
  ActionList actions;
  decide_key_event(hold, {KEY_K, CTRL, false, true}, 0, actions);
  EXPECT_TRUE(pass_at(hold, HOLD_DELAY_MS - 1).empty());
  EXPECT_EQ(pass_at(hold, HOLD_DELAY_MS), (TimerPassRecord{{Kind::HoldFired, ctrl_k}}));
  EXPECT_TRUE(pass_at(hold, HOLD_DELAY_MS + 1).empty());
}

TEST(Recogniser, ClicksAreReportedOnlyWhileThePickerIsShown) {
  WatcherState state = state_for("hold:Space", {});
  // The answer follows picker_active and nothing else set up here: the configured chord plays no
  // part, and flipping the flag flips the result.
  EXPECT_FALSE(decide_mouse_down(state));
  state.picker_active = true;
  EXPECT_TRUE(decide_mouse_down(state));
}

// A press of one configured chord counts as another key for the other one, so it ends a waiting
// tap or a running hold there.
TEST(Recogniser, TwoChordsInterruptEachOther) {
  // In the first timeline J starts its hold at 100 and would fire at 660, but L at 200 interrupts
  // it and the pass at 1000 stays silent. In the second, K gives J's press back and then runs its
  // own course: released at 150, it is due at 150 + 340 = 490. J's release is still swallowed, as
  // its press was already returned as a full keystroke.
  play("double:Control+KeyK", "hold:Control+KeyJ",
       {
           {"a held-back tap comes back when the other chord goes down",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, KEY_J, CTRL, SWALLOW, {CTRL_K_AT_TAP}),
             down(200, KEY_L, CTRL, PASS, {CTRL_J_AT_TAP}), up(250, KEY_L, CTRL, PASS),
             up(300, KEY_J, CTRL, SWALLOW), tick(1000)}},
           {"the tap of one chord and the hold of the other",
            {down(0, KEY_J, CTRL, SWALLOW), down(100, KEY_K, CTRL, SWALLOW, {CTRL_J_AT_TAP}),
             up(150, KEY_K, CTRL, SWALLOW), up(200, KEY_J, CTRL, SWALLOW), tick(490, {CTRL_K})}},
       });
  // The release at 50 carries no modifiers and so looks like plain K, which is a chord here too.
  // It has to be matched to the press that is down; otherwise Control+K would stay down without a
  // tap time and the press at 100 could not complete the double. The plain K pressed at 500 is
  // released 50 ms later, short of the hold, and comes back without modifiers.
  play("double:Control+KeyK", "hold:KeyK",
       {{"a release after Control ends the press that is down, not the other chord",
         {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, NONE, SWALLOW),
          down(100, KEY_K, CTRL, SWALLOW, {INVOKE}), up(150, KEY_K, NONE, SWALLOW),
          down(500, KEY_K, NONE, SWALLOW),
          up(550, KEY_K, NONE, SWALLOW, {at_tap(keystroke(KEY_K, NONE))})}}});
  // A release of bare Space normally passes, but the press that is down here was Shift+Space,
  // which the application never received, so its release is swallowed. The later plain Space is a
  // repost because the keystroke given back at 390 is still on its way.
  play("double:Shift+Space", "hold:Space",
       {{"Space released after Shift ends the Shift press and does not reach the application",
         {down(0, SPACE, SHIFT, SWALLOW), up(50, SPACE, NONE, SWALLOW),
          tick(390, {keystroke(SPACE, SHIFT)}), down(400, SPACE, NONE, REPOST),
          up(450, SPACE, NONE, REPOST)}}});
}

// Secure Input hides keys from the tap without a word, so a key-up can go unseen: a fresh press
// of the same key proves it.
TEST(Recogniser, AFreshPressOfAKeyHeldDownEndsThePressWhoseReleaseWasMissed) {
  // The first press has no known release time, so it cannot open a double's window and is given
  // back as soon as the second press proves it over. The second press then behaves like a first
  // one: released at 550, it is due at 890. A press that had fired the double is the gesture's and
  // ends without a keystroke, and the one at 700 starts over.
  play("double:Control+KeyK", {},
       {
           {"the press is given back, not held back for a double whose first release has no time",
            {down(0, KEY_K, CTRL, SWALLOW), down(500, KEY_K, CTRL, SWALLOW, {CTRL_K_AT_TAP}),
             up(550, KEY_K, CTRL, SWALLOW), tick(889), tick(890, {CTRL_K})}},
           {"the same key with other modifiers: the press ends and the new one reaches the "
            "application, its release too",
            {down(0, KEY_K, CTRL, SWALLOW), down(100, KEY_K, NONE, PASS, {CTRL_K_AT_TAP}),
             up(150, KEY_K, NONE, PASS), tick(1000)}},
           {"a press that fired the double gives nothing back",
            {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
             down(100, KEY_K, CTRL, SWALLOW, {INVOKE}), down(700, KEY_K, CTRL, SWALLOW),
             up(750, KEY_K, CTRL, SWALLOW), tick(1090, {CTRL_K})}},
           {"auto-repeat proves nothing",
            {down(0, KEY_K, CTRL, SWALLOW), repeat(500, KEY_K, CTRL, SWALLOW),
             up(550, KEY_K, CTRL, SWALLOW), tick(890, {CTRL_K})}},
       });
  // The fired hold must be cleared by the fresh press, or its mark would block the second firing.
  // The new delay counts from 2000, so 2559 is too early and 2560 fires.
  play("hold:Control+KeyJ", {},
       {{"a hold that fired: the next press can fire again",
         {down(0, KEY_J, CTRL, SWALLOW), tick(560, {INVOKE}), down(2000, KEY_J, CTRL, SWALLOW),
          tick(2559), tick(2560, {INVOKE})}}});
  // The second press ends at 150, long before its hold would be due at 660, so the pass at 1000
  // has nothing to fire from either press.
  play({}, "hold:Space",
       {{"Space: its press reached the application, so nothing is given back",
         {down(0, SPACE, NONE, PASS), down(100, SPACE, NONE, PASS), up(150, SPACE, NONE, PASS),
          tick(1000)}}});
  // The repeat at 1100 is swallowed, which shows that the fresh press has a hold running again and
  // is not treated as an ordinary Space. It fires at 1000 + 560 = 1560.
  play({}, "hold:Space",
       {{"Space: a fresh press passes and can fire again",
         {down(0, SPACE, NONE, PASS), tick(560, {MODES}), down(1000, SPACE, NONE, PASS),
          repeat(1100, SPACE, NONE, SWALLOW), tick(1560, {MODES})}}});
  // The digit was still marked as taken by the picker. The fresh press drops that mark, so both
  // the press and its release reach the application instead of being swallowed as the tail of the
  // selection.
  play("double:Control+KeyK", {},
       {{"a picker digit: the fresh press is an ordinary key once the picker is gone",
         {picker_on(), down(0, DIGIT_1, NONE, SWALLOW, {select(1)}), picker_off(),
          down(100, DIGIT_1, NONE, PASS), up(150, DIGIT_1, NONE, PASS)}}});
}

// The system disabled the tap and key-ups came meanwhile; once it is enabled again, the keys that
// are up end what the recogniser holds on them, as their release would at that moment.
TEST(Recogniser, KeysFoundUpWhenTheTapIsEnabledAgainEndTheirPresses) {
  WatcherState state = state_for("double:Control+KeyK", "hold:Control+KeyJ");
  ActionList actions;
  decide_key_event(state, {KEY_K, CTRL, false, true}, 0, actions);
  decide_key_event(state, {KEY_J, CTRL, false, true}, 10, actions);
  // Stands in for a digit the picker swallowed, whose release has not been seen. Without a recheck
  // such a key would keep its mark and have a later release swallowed.
  state.consumed_keys.insert(DIGIT_1);
  std::vector<KeyCode> keys = keys_to_recheck(state);
  // Sorted because the test cares about which keys are listed and not about their order.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<KeyCode>{DIGIT_1, KEY_J, KEY_K}));

  // K's press was interrupted by J and given back; J is still down.
  actions.clear();
  end_released_keys(state, {KEY_K, DIGIT_1}, 100, actions);
  EXPECT_TRUE(actions.empty());
  // The press ends although it yields no action: being interrupted decides what is given back, not
  // whether the key is still down. J was not in the list and keeps its press.
  EXPECT_FALSE(state.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL}).is_down);
  EXPECT_TRUE(state.chord_table.at(Chord{KEY_J, MODIFIER_CONTROL}).is_down);
  EXPECT_TRUE(state.consumed_keys.empty());

  // A hold released early is given back, posted ahead of every tap and noted as on its way.
  end_released_keys(state, {KEY_J}, 200, actions);
  // J's hold runs from 10 and would be due at 570, so ending it at 200 counts as an early release.
  // The plain form is expected because no key event is being answered at the tap here.
  EXPECT_EQ(actions, (ActionList{CTRL_J}));
  EXPECT_EQ(state.posted_keys, (std::vector<PostedKey>{{KEY_J, true, 200}, {KEY_J, false, 200}}));
  EXPECT_TRUE(keys_to_recheck(state).empty());

  // A tap ended this way waits for its double like any other.
  WatcherState tap = state_for("double:Control+KeyK", {});
  decide_key_event(tap, {KEY_K, CTRL, false, true}, 0, actions);
  end_released_keys(tap, {KEY_K}, 100, actions);
  // The time handed in, 100, stands for the release that went unseen, so the window runs to 440
  // and the press at 300 completes the double.
  EXPECT_EQ(tap.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL}).pending_tap_ms, 100u);
  actions.clear();
  EXPECT_EQ(decide_key_event(tap, {KEY_K, CTRL, false, true}, 300, actions), SWALLOW);
  EXPECT_EQ(actions, (ActionList{INVOKE}));
}

TEST(Recogniser, AtTheStopEveryPressNoGestureUsedIsGivenBack) {
  const struct {
    const char* name;
    std::optional<std::string_view> invoke, modes;
    std::vector<Step> steps;  // their verdicts are not checked here
    // Expected in the plain form even for presses that would come back at the tap during normal
    // running, since no key event is being answered at the stop.
    ActionList given_back;
  } cases[] = {
      {"a held-back tap",
       "double:Control+KeyK",
       {},
       {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW)},
       {CTRL_K}},
      {"a press held down", {}, "hold:Control+KeyJ", {down(0, KEY_J, CTRL, SWALLOW)}, {CTRL_J}},
      {"a hold that fired",
       {},
       "hold:Control+KeyJ",
       {down(0, KEY_J, CTRL, SWALLOW), tick(560)},
       {}},
      {"a double that fired, still held",
       "double:Control+KeyK",
       {},
       {down(0, KEY_K, CTRL, SWALLOW), up(50, KEY_K, CTRL, SWALLOW),
        down(100, KEY_K, CTRL, SWALLOW)},
       {}},
      {"a press already given back",
       {},
       "hold:Control+KeyJ",
       {down(0, KEY_J, CTRL, SWALLOW), down(10, KEY_L, NONE, PASS)},
       {}},
      {"Space, which reached the application", {}, "hold:Space", {down(0, SPACE, NONE, PASS)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherState state = state_for(c.invoke, c.modes);
    ActionList ignored;
    for (const Step& step : c.steps) {
      // Ticks go to the timer's pass, and every other step is fed in as a key event with the
      // repeat field false. A repeat step added to a case would therefore be played as a fresh
      // press, which ends the press before it.
      if (step.op == Step::Op::Tick) {
        timer_pass(state, step.t, ignored);
      } else {
        decide_key_event(state, {step.key_code, step.flags, false, step.op != Step::Op::Up}, step.t,
                         ignored);
      }
    }
    ActionList actions;
    give_back_at_stop(state, actions);
    EXPECT_EQ(actions, c.given_back);
    // The stop must leave nothing armed, whether or not the press was given back. Tap and hold
    // times are optional, so they are tested for being set and a time of 0 still counts.
    for (const auto& [chord, entry] : state.chord_table) {
      EXPECT_FALSE(entry.pending_tap_ms || entry.hold_started_ms || entry.is_down);
    }
    // Noted posts would set a deadline by themselves, so an empty one also shows that the
    // keystrokes given back at the stop are not waited for.
    EXPECT_EQ(next_timer_deadline(state), std::nullopt);
  }
}

// Follows one state through a chain of events and reads the deadline after each, so every
// expectation depends on the steps before it.
TEST(Recogniser, TheTimerIsDueAtTheEarliestThresholdAndNotWithoutOne) {
  WatcherState state = state_for("double:Control+KeyK", "hold:Control+KeyJ");
  EXPECT_EQ(next_timer_deadline(state), std::nullopt);
  ActionList actions;
  decide_key_event(state, {KEY_J, CTRL, false, true}, 100, actions);
  // Pressed at 100 plus the hold's 560 ms.
  EXPECT_EQ(next_timer_deadline(state), 660u);  // the hold
  decide_key_event(state, {KEY_J, CTRL, false, false}, 200, actions);
  // The release at 200 gives the press back at the tap, which leaves neither a hold nor a noted
  // post to wait for.
  EXPECT_EQ(next_timer_deadline(state), std::nullopt);  // given back at the release
  decide_key_event(state, {KEY_K, CTRL, false, true}, 300, actions);
  EXPECT_EQ(next_timer_deadline(state), std::nullopt);  // a double has no hold to wait for
  decide_key_event(state, {KEY_K, CTRL, false, false}, 350, actions);
  // Counted from the release at 350, not from the press at 300: 350 + 340 = 690.
  EXPECT_EQ(next_timer_deadline(state), 690u);  // the held-back tap
  decide_key_event(state, {KEY_J, CTRL, false, true}, 400, actions);
  // J's press interrupts K, which removes the earlier deadline of 690. If the tap were still
  // waiting, the timer would wake for it first; what remains is 400 + 560 = 960.
  EXPECT_EQ(next_timer_deadline(state), 960u);  // the tap was given back; the hold
  // Due is due: one millisecond early the pass does nothing, at the deadline it acts.
  actions.clear();
  timer_pass(state, 959, actions);
  EXPECT_TRUE(actions.empty());
  timer_pass(state, 960, actions);
  EXPECT_EQ(actions, (ActionList{MODES}));
  // J is still down, but a fired hold has nothing more to wait for. A deadline left at 960 would
  // be in the past and wake the timer again and again.
  EXPECT_EQ(next_timer_deadline(state), std::nullopt);
}

TEST(Recogniser, TheTimerIsDueAtTheEarliestOfTwoChords) {
  WatcherState state = state_for("double:Control+KeyK", "hold:Control+KeyJ");
  ChordEntry& k = state.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL});
  ChordEntry& j = state.chord_table.at(Chord{KEY_J, MODIFIER_CONTROL});
  // Both orders are tried so that neither kind of deadline, nor a chord's place in the table, can
  // win by default. With the tap first it is 100 + 340 = 440 against 560; the other way round it
  // is 740 against 100 + 560 = 660.
  for (const bool tap_first : {true, false}) {
    SCOPED_TRACE(tap_first ? "the tap's window ends first" : "the hold is due first");
    k.pending_tap_ms = tap_first ? 100 : 400;
    j.is_down = true;
    j.hold_started_ms = tap_first ? 0 : 100;
    const uint64_t tap_due = *k.pending_tap_ms + DOUBLE_TAP_WINDOW_MS;
    const uint64_t hold_due = *j.hold_started_ms + HOLD_DELAY_MS;
    EXPECT_EQ(next_timer_deadline(state), std::min(tap_due, hold_due));
  }
}

// Secure Input, or a permission away for a moment, hides a release from the tap: before a hold
// fires, the timer asks the keyboard, and a key that is up ends its press as its release would.
TEST(Recogniser, AHoldWhoseKeyIsUpEndsAsItsReleaseWouldInsteadOfFiring) {
  const struct {
    const char* name;
    std::optional<std::string_view> invoke, modes;
    Step press;
    ActionList given_back;
  } cases[] = {
      {"a hold: the press no gesture used is given back once",
       {},
       "hold:Control+KeyJ",
       down(0, KEY_J, CTRL, SWALLOW),
       {CTRL_J}},
      {"a hold and a double: the press is held back for the double",
       "double:Control+KeyK",
       "hold:Control+KeyK",
       down(0, KEY_K, CTRL, SWALLOW),
       {}},
      {"Space: its press reached the application",
       {},
       "hold:Space",
       down(0, SPACE, NONE, PASS),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherState state = state_for(c.invoke, c.modes);
    ActionList actions;
    decide_key_event(state, {c.press.key_code, c.press.flags, false, true}, 0, actions);
    // holds_due is the question before the pass: it lists presses whose delay is over without
    // firing them, and uses the same threshold as the timer, so nothing is listed a millisecond
    // early.
    EXPECT_TRUE(holds_due(state, HOLD_DELAY_MS - 1).empty());
    const std::vector<HeldPress> due = holds_due(state, HOLD_DELAY_MS);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].chord.key_code, c.press.key_code);
    // The start time travels with the chord to identify this particular press, which matters if
    // the key is released and pressed again before the answer is used.
    EXPECT_EQ(due[0].started_ms, 0u);

    actions.clear();
    // The order to keep is holds_due, then the keyboard's answer, then end_released_presses, and
    // the timer's pass last. Running the pass first would fire the gesture for a key that is
    // already up.
    end_released_presses(state, due, HOLD_DELAY_MS, actions);
    EXPECT_EQ(actions, c.given_back);
    // The list is deliberately not cleared before this pass, so the comparison after it catches
    // both a hold that fires anyway and a press given back a second time.
    timer_pass(state, HOLD_DELAY_MS, actions);
    EXPECT_EQ(actions, c.given_back) << "the hold fired";
    for (const auto& [chord, entry] : state.chord_table) EXPECT_FALSE(entry.is_down);
  }

  // Released and pressed again since the keyboard was asked: the new press is not ended.
  WatcherState state = state_for({}, "hold:Control+KeyJ");
  ActionList actions;
  decide_key_event(state, {KEY_J, CTRL, false, true}, 0, actions);
  const std::vector<HeldPress> due = holds_due(state, HOLD_DELAY_MS);
  decide_key_event(state, {KEY_J, CTRL, false, false}, HOLD_DELAY_MS, actions);
  decide_key_event(state, {KEY_J, CTRL, false, true}, HOLD_DELAY_MS + 1, actions);
  actions.clear();
  // The answer belongs to the press that started at 0, while the one now down started at 561. The
  // chord matches but the start time does not, so the stale answer leaves the new press alone.
  end_released_presses(state, due, HOLD_DELAY_MS + 2, actions);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(state.chord_table.at(Chord{KEY_J, MODIFIER_CONTROL}).is_down);
}

// Another process posted the held key (down and up): the keyboard's tables then say up though
// the user still holds it, so the press is not asked about, and only the tap's release ends it.
TEST(Recogniser, AnotherProcesssPostOfTheHeldKeyLeavesThePressToTheTap) {
  const struct {
    const char* name;
    KeyCode posted;
    bool before_the_press;
    bool keyboard_asked;
  } cases[] = {
      {"the held key", KEY_K, false, false},
      {"another key", KEY_J, false, true},
      {"the key, before this press", KEY_K, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherState state = state_for({}, "hold:Control+KeyK");
    ActionList actions;
    // A foreign event counts against the press that is down when it arrives. Noted before the
    // press, it has no effect on it, as the last case expects.
    if (c.before_the_press) note_foreign_key_event(state, c.posted);
    decide_key_event(state, {KEY_K, CTRL, false, true}, 0, actions);
    if (!c.before_the_press) note_foreign_key_event(state, c.posted);
    // An empty list means the keyboard is not asked, so its misleading answer cannot end the
    // press. The recheck after the tap is enabled again follows the same rule in the next
    // expectation.
    EXPECT_EQ(holds_due(state, HOLD_DELAY_MS).size(), c.keyboard_asked ? 1u : 0u);
    EXPECT_EQ(keys_to_recheck(state),
              c.keyboard_asked ? std::vector<KeyCode>{KEY_K} : std::vector<KeyCode>{});
    // Not being asked about does not disarm the hold: in all three cases the pass still fires it,
    // and the release at 1100 is swallowed with nothing given back.
    timer_pass(state, HOLD_DELAY_MS, actions);
    EXPECT_EQ(actions, (ActionList{MODES}));
    actions.clear();
    EXPECT_EQ(decide_key_event(state, {KEY_K, CTRL, false, false}, 1100, actions), SWALLOW);
    EXPECT_TRUE(actions.empty());
  }

  // The next press is asked about again.
  WatcherState state = state_for({}, "hold:Control+KeyK");
  ActionList actions;
  decide_key_event(state, {KEY_K, CTRL, false, true}, 0, actions);
  note_foreign_key_event(state, KEY_K);
  decide_key_event(state, {KEY_K, CTRL, false, false}, 100, actions);
  decide_key_event(state, {KEY_K, CTRL, false, true}, 200, actions);
  // The foreign mark lasted only for the press it arrived in. The press at 200 is listed again
  // once its own delay is over, at 760.
  EXPECT_EQ(holds_due(state, 200 + HOLD_DELAY_MS).size(), 1u);
}

// Calls the interruption directly on entries set by hand, so one chord can have a waiting tap and
// a press down at once, each of which owes a keystroke.
TEST(InterruptOtherChords, GivesBackTapThenPressAndSparesTheLeftOut) {
  WatcherState state = state_for("double:Control+KeyK", "double:Space");
  ChordEntry& k = state.chord_table.at(Chord{KEY_K, MODIFIER_CONTROL});
  ChordEntry& space = state.chord_table.at(SPACE_CHORD);
  k.pending_tap_ms = 10;
  k.is_down = true;
  k.hold_started_ms = 20;
  space.pending_tap_ms = 10;
  space.is_down = true;

  ActionList actions;
  // The second argument is the chord to spare, so a chord's own press does not interrupt itself.
  interrupt_other_chords(state.chord_table, SPACE_CHORD, actions);
  // Two keystrokes, one for the tap from 10 and one for the press whose hold began at 20, in the
  // order they were typed.
  EXPECT_EQ(actions, (ActionList{CTRL_K, CTRL_K}));
  EXPECT_FALSE(k.pending_tap_ms || k.hold_started_ms);
  // The key stays marked as down so that its release can still be recognised and swallowed;
  // interrupted is what prevents a second give-back.
  EXPECT_TRUE(k.interrupted && k.is_down);
  EXPECT_TRUE(space.pending_tap_ms && !space.interrupted);

  actions.clear();
  // With nothing to spare, Space is interrupted as well. It adds no keystroke, and neither does K,
  // which this second call finds already interrupted.
  interrupt_other_chords(state.chord_table, std::nullopt, actions);
  EXPECT_TRUE(actions.empty());  // held and given back already: it reached the application
  EXPECT_FALSE(space.pending_tap_ms);
  EXPECT_TRUE(space.interrupted);

  // A press that fired a gesture was the gesture's: nothing of it is a keystroke.
  for (const bool hold : {true, false}) {
    // Cleared so that only the fired mark can hold the keystroke back. K is still down from above,
    // and without that mark this call would give its press back.
    k.interrupted = false;
    k.hold_fired = hold;
    k.double_fired = !hold;
    actions.clear();
    interrupt_other_chords(state.chord_table, std::nullopt, actions);
    EXPECT_TRUE(actions.empty()) << (hold ? "hold" : "double");
  }
}

TEST(RoleEvents, InvokeComesBeforeModesAndEachNamesItsChord) {
  const Chord ctrl_k{KEY_K, MODIFIER_CONTROL};
  ChordEntry entry;
  entry.invoke_double = entry.modes_double = entry.modes_hold = true;
  ActionList actions;
  role_events_for(ctrl_k, entry, GestureKind::Double, actions);
  EXPECT_EQ(actions, (ActionList{INVOKE, MODES}));
  // The list is appended to and not replaced, so the first two entries are still there. The hold
  // adds a single action because the entry has no invoke role for it.
  role_events_for(ctrl_k, entry, GestureKind::Hold, actions);
  EXPECT_EQ(actions, (ActionList{INVOKE, MODES, MODES}));
  // Checked separately because comparing actions does not reveal the chord: the same MODES
  // constant matches a hold of Control+J in one test and of Control+K in another.
  for (const WatcherAction& action : actions) EXPECT_EQ(action.fired_by, ctrl_k);
}

TEST(Recogniser, SpaceChordIsTheNamedSpaceKey) {
  // The constant and the name parser have to agree on the key. If they drifted apart, a configured
  // "Space" would miss the special treatment and be held back like an ordinary chord.
  EXPECT_EQ(key_code_for_name("Space"), SPACE_CHORD.key_code);
  EXPECT_EQ(SPACE_CHORD.modifiers, 0);
}

}  // namespace
}  // namespace kivo
