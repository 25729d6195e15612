// The watcher end to end: input events in, verdicts, posted keystrokes and event lines out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const std::string INVOKE = R"({"event":"invoke"})";
const std::string MODES = R"({"event":"modes"})";
const std::string CANCEL = R"({"event":"cancel"})";
const std::string POINTER = R"({"event":"pointer"})";

// The timer's thresholds hold on a clock of whole milliseconds, so in real time a threshold of
// N ms is guaranteed only as "more than N - 1 ms".
constexpr uint64_t TAP_GIVEN_BACK_MS = 339;
constexpr auto HOLD_FIRES = milliseconds(559);

// A keystroke given back by the timer thread: the run loop may deliver its key-down before the
// key-up is posted, so posts and passes interleave, but each pass follows its own post.
void expect_given_back(const std::vector<std::string>& tail, const std::string& key) {
  Lines posts, passes;
  for (const std::string& line : tail) {
    if (line.starts_with("post ")) {
      posts.push_back(line.substr(5));
    } else {
      EXPECT_LT(passes.size(), posts.size()) << line;
      passes.push_back(line.starts_with("pass ") ? line.substr(5) : line);
    }
  }
  const Lines keystroke = {"keydown " + key + TAG, "keyup " + key + TAG};
  EXPECT_EQ(posts, keystroke);
  EXPECT_EQ(passes, keystroke);
}

// Runs a script to its last expected log line, then quits.
struct Scripted {
  Outcome outcome;
  std::vector<LogLine> log;
};

Scripted run_script(const std::vector<std::string>& gestures, const std::string& script,
                    size_t log_lines, const std::optional<nlohmann::json>& scenario = {}) {
  Watcher watcher(
      {.gestures = gestures, .scenario = scenario, .script = once_the_tap_is_on(script)});
  Scripted result;
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  EXPECT_TRUE(watcher.wait_for_log_lines(log_lines));
  result.log = watcher.log();
  result.outcome = watcher.finish();
  EXPECT_EQ(result.outcome.status, 0);
  EXPECT_EQ(result.outcome.err, "");
  EXPECT_TRUE(released_everything(result.outcome.report));
  return result;
}

TEST(WatcherEvents, ADoubleGestureIsSwallowedAndReported) {
  // The last key-down, far after the gesture, passes once everything before it has happened.
  const Scripted r = run_script({"--invoke=double:Control+KeyK"},
                                "@100 keydown 40 flags=0x40000\n"
                                "@150 keyup 40 flags=0x40000\n"
                                "@250 keydown 40 flags=0x40000\n"
                                "@300 keyup 40 flags=0x40000\n"
                                "@1000 keydown 38\n",
                                5);
  EXPECT_EQ(happenings(r.log),
            (Lines{"swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000",
                   "swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000",
                   "pass keydown 38 flags=0x0"}));
  EXPECT_EQ(r.outcome.out, INVOKE + "\n");
}

TEST(WatcherEvents, ASingleTapIsGivenBackWithTheTagAndExactlyTheChordsFlags) {
  // Caps Lock (0x10000) is down during the press; the given-back keystroke carries only Control.
  const Scripted r = run_script({"--invoke=double:Control+KeyK"},
                                "@100 keydown 40 flags=0x50000\n"
                                "@150 keyup 40 flags=0x50000\n",
                                6);
  const Lines all = happenings(r.log);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 2),
            (Lines{"swallow keydown 40 flags=0x50000", "swallow keyup 40 flags=0x50000"}));
  expect_given_back(Lines(all.begin() + 2, all.end()), "40 flags=0x40000");
  EXPECT_GE(r.log[2].ms - r.log[1].ms, TAP_GIVEN_BACK_MS);
  EXPECT_EQ(r.outcome.out, "");
}

// What the tap callback gives back is posted at the tap's place, ahead of the key it returns,
// which goes on as itself: no copy, and no tap placed before this one sees either twice.
TEST(WatcherEvents, AnotherKeyGivesBackWhatWasHeldAtTheTapAndGoesOnAsItself) {
  const std::string held_tap = "@100 keydown 40 flags=0x40000\n@150 keyup 40 flags=0x40000\n";
  const struct {
    std::string name, script;
    Lines log;
  } cases[] = {
      {"a held-back tap",
       held_tap + "@200 keydown 38\n@200 keyup 38\n",
       {"swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000",
        "tap-post keydown 40 flags=0x40000" + TAG, "tap-post keyup 40 flags=0x40000" + TAG,
        "pass keydown 38 flags=0x0", "pass keyup 38 flags=0x0"}},
      {"a press still held, given back once, before the first key (its release is swallowed)",
       "@100 keydown 40 flags=0x40000\n@150 keydown 38 flags=0x40000\n@150 keydown 37\n"
       "@200 keyup 40 flags=0x40000\n",
       {"swallow keydown 40 flags=0x40000", "tap-post keydown 40 flags=0x40000" + TAG,
        "tap-post keyup 40 flags=0x40000" + TAG, "pass keydown 38 flags=0x40000",
        "pass keydown 37 flags=0x0", "swallow keyup 40 flags=0x40000"}},
  };
  for (const auto& c : cases) {
    const Scripted r = run_script({"--invoke=double:Control+KeyK"}, c.script, c.log.size());
    EXPECT_EQ(happenings(r.log), c.log) << c.name;
    EXPECT_EQ(r.outcome.out, "") << c.name;
    // No copy: the report shows no event made but the keystroke's two.
    int made = 0;
    for (const auto& call : r.outcome.report["calls"]) {
      made += call.get<std::string>().starts_with("CGEventCreate");
    }
    EXPECT_EQ(made, 2) << c.name;
  }
  // As the user typed it: Control+K, then J, whose release never comes before its press.
  const Scripted r = run_script({"--invoke=double:Control+KeyK"},
                                held_tap + "@200 keydown 38\n@200 keyup 38\n", 6);
  EXPECT_EQ(received(r.log),
            (Lines{"keydown 40 flags=0x40000" + TAG, "keyup 40 flags=0x40000" + TAG,
                   "keydown 38 flags=0x0", "keyup 38 flags=0x0"}));
}

TEST(WatcherEvents, AHoldReleasedEarlyIsGivenBackAtItsRelease) {
  const Scripted r = run_script({"--invoke=hold:Control+KeyJ"},
                                "@100 keydown 38 flags=0x40000\n@300 keyup 38 flags=0x40000\n", 4);
  EXPECT_EQ(happenings(r.log),
            (Lines{"swallow keydown 38 flags=0x40000", "tap-post keydown 38 flags=0x40000" + TAG,
                   "tap-post keyup 38 flags=0x40000" + TAG, "swallow keyup 38 flags=0x40000"}));
  EXPECT_EQ(r.outcome.out, "");
}

TEST(WatcherEvents, AHoldFiresBothRolesOnceAfterItsDelay) {
  Watcher watcher({.gestures = {"--invoke=hold:Control+KeyJ", "--modes=hold:Control+KeyJ"}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  const auto pressed = steady_clock::now();  // before the key-down can reach the tap
  watcher.send("@0 keydown 38 flags=0x40000\n@0 keydown 38 flags=0x40000 repeat\n");
  EXPECT_EQ(watcher.read_line(), INVOKE);
  EXPECT_GE(steady_clock::now() - pressed, HOLD_FIRES);
  EXPECT_EQ(watcher.read_line(), MODES);
  // Held on, it does not fire again; the release is swallowed and nothing is given back.
  watcher.send("@0 keydown 38 flags=0x40000 repeat\n@0 keyup 38 flags=0x40000\n@0 keydown 0\n");
  ASSERT_TRUE(watcher.wait_for_log_lines(5));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(happenings(watcher.log()),
            (Lines{"swallow keydown 38 flags=0x40000", "swallow keydown 38 flags=0x40000 repeat",
                   "swallow keydown 38 flags=0x40000 repeat", "swallow keyup 38 flags=0x40000",
                   "pass keydown 0 flags=0x0", "disabled program"}));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST(WatcherEvents, HoldingSpaceTypesOneSpaceAndFiresTheHold) {
  Watcher watcher({.gestures = {"--modes=hold:Space"}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  const auto pressed = steady_clock::now();
  watcher.send("@0 keydown 49\n@0 keydown 49 repeat\n");
  EXPECT_EQ(watcher.read_line(), MODES);
  EXPECT_GE(steady_clock::now() - pressed, HOLD_FIRES);
  watcher.send("@0 keydown 49 repeat\n@0 keyup 49\n@0 keydown 49\n@0 keyup 49\n");
  ASSERT_TRUE(watcher.wait_for_log_lines(6));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(happenings(watcher.log()),
            (Lines{"pass keydown 49 flags=0x0", "swallow keydown 49 flags=0x0 repeat",
                   "swallow keydown 49 flags=0x0 repeat", "pass keyup 49 flags=0x0",
                   "pass keydown 49 flags=0x0", "pass keyup 49 flags=0x0", "disabled program"}));
  EXPECT_EQ(outcome.out, "");
}

TEST(WatcherEvents, DoubleSpaceSwallowsOnlyTheSecondPressAndNeverGivesBack) {
  const Scripted r = run_script({"--invoke=double:Space"},
                                "@100 keydown 49\n@150 keyup 49\n"
                                "@250 keydown 49\n@300 keyup 49\n"
                                "@600 keydown 49\n@650 keyup 49\n"
                                "@1300 keydown 49\n@1350 keyup 49\n"
                                "@2000 keydown 0\n",
                                9);
  EXPECT_EQ(
      happenings(r.log),
      (Lines{"pass keydown 49 flags=0x0", "pass keyup 49 flags=0x0", "swallow keydown 49 flags=0x0",
             "swallow keyup 49 flags=0x0", "pass keydown 49 flags=0x0", "pass keyup 49 flags=0x0",
             "pass keydown 49 flags=0x0", "pass keyup 49 flags=0x0", "pass keydown 0 flags=0x0"}));
  EXPECT_EQ(r.outcome.out, INVOKE + "\n");
}

TEST(WatcherEvents, ThePickerSelectsCancelsAndReportsClicks) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  ASSERT_EQ(turn_picker_on(watcher), R"({"event":"select","number":1})");
  ASSERT_TRUE(watcher.wait_for_log([](const std::vector<LogLine>& log) {
    return !log.empty() && log.back().what == "swallow keyup 18 flags=0x0";
  }));
  const size_t before = watcher.log().size();
  watcher.send(
      "@0 keydown 25 flags=0x20000\n@0 keydown 25 repeat\n@0 keyup 25\n"  // Shift+9 selects 9
      "@0 keydown 53\n@0 keyup 53\n"                                      // Escape cancels
      "@0 keydown 29\n"                                                   // 0 is no picker key
      "@0 mousedown left\n@0 mousedown right\n@0 mousedown other\n");
  for (const std::string& expected : {std::string(R"({"event":"select","number":9})"), CANCEL,
                                      CANCEL, POINTER, POINTER, POINTER}) {
    EXPECT_EQ(watcher.read_line(), expected);
  }
  ASSERT_TRUE(watcher.wait_for_log_lines(before + 9));
  const Lines all = happenings(watcher.log());
  EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()),
            (Lines{"swallow keydown 25 flags=0x20000", "swallow keydown 25 flags=0x0 repeat",
                   "swallow keyup 25 flags=0x0", "swallow keydown 53 flags=0x0",
                   "swallow keyup 53 flags=0x0", "pass keydown 29 flags=0x0", "pass mousedown left",
                   "pass mousedown right", "pass mousedown other"}));

  // Once picker:off is obeyed, digits reach the application and clicks are not reported; until
  // then a digit still selects.
  watcher.control("picker:off\n");
  bool passed = false;
  for (int i = 0; i < 500 && !passed; ++i) {
    const size_t sent = watcher.log().size();
    watcher.send("@0 keydown 18\n@0 keyup 18\n");
    ASSERT_TRUE(watcher.wait_for_log_lines(sent + 2));
    passed = watcher.log()[sent].what == "pass keydown 18 flags=0x0";
    if (!passed) {
      EXPECT_EQ(watcher.read_line(), R"({"event":"select","number":1})");
    }
  }
  ASSERT_TRUE(passed) << "picker:off was never obeyed";
  watcher.send("@0 mousedown left\n");
  ASSERT_TRUE(watcher.wait_for_log(
      [](const std::vector<LogLine>& log) { return log.back().what == "pass mousedown left"; }));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST(WatcherEvents, ADisabledTapIsEnabledAgain) {
  const Scripted r = run_script({"--invoke=double:Control+KeyK"},
                                "@100 tap-disabled timeout\n"
                                "@200 keydown 40 flags=0x40000\n@250 keyup 40 flags=0x40000\n"
                                "@300 tap-disabled user\n"
                                "@400 keydown 40 flags=0x40000\n@450 keyup 40 flags=0x40000\n",
                                8);
  EXPECT_EQ(happenings(r.log),
            (Lines{"disabled timeout", "enabled", "swallow keydown 40 flags=0x40000",
                   "swallow keyup 40 flags=0x40000", "disabled user", "enabled",
                   "swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000"}));
  EXPECT_EQ(r.outcome.out, INVOKE + "\n");
}

// The tag marks a keystroke that this or another watcher gave back: it is never recognised
// again, whoever posted it, so that no keystroke goes back and forth.
TEST(WatcherEvents, TaggedEventsPassUntouchedAndOthersTagsDoNot) {
  const Scripted r = run_script({"--invoke=double:Control+KeyK"},
                                "@100 keydown 40 flags=0x40000 tag=0x6b69766f pid=self\n"
                                "@150 keyup 40 flags=0x40000 tag=0x6b69766f pid=self\n"
                                "@160 keydown 40 flags=0x40000 tag=0x6b69766f pid=4242\n"
                                "@170 keyup 40 flags=0x40000 tag=0x6b69766f pid=4242\n"
                                "@200 keydown 40 flags=0x40000 tag=0x1234\n"
                                "@250 keyup 40 flags=0x40000 tag=0x1234\n"
                                "@300 mousedown left\n",
                                11);
  const Lines all = happenings(r.log);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 7),
            (Lines{"pass keydown 40 flags=0x40000" + TAG, "pass keyup 40 flags=0x40000" + TAG,
                   "pass keydown 40 flags=0x40000" + TAG + " pid=4242",
                   "pass keyup 40 flags=0x40000" + TAG + " pid=4242",
                   "swallow keydown 40 flags=0x40000 tag=0x1234",
                   "swallow keyup 40 flags=0x40000 tag=0x1234", "pass mousedown left"}));
  expect_given_back(Lines(all.begin() + 7, all.end()), "40 flags=0x40000");
  // No picker: a click writes nothing.
  EXPECT_EQ(r.outcome.out, "");
}

TEST(WatcherEvents, AFloodOfEventsIsHandledInOrderAndTheWatcherStillStops) {
  // Keys of ten codes, none configured, so that a swap of any two presses shows.
  constexpr size_t KEYS = 3000;
  std::string script;
  Lines in_order;
  for (size_t i = 0; i < KEYS; ++i) {
    const std::string key = std::to_string(i % 10);
    script += "@0 keydown " + key + "\n@0 keyup " + key + "\n";
    in_order.insert(in_order.end(),
                    {"keydown " + key + " flags=0x0", "keyup " + key + " flags=0x0"});
  }
  Watcher watcher(
      {.gestures = {"--invoke=double:Control+KeyK"}, .script = once_the_tap_is_on(script)});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  ASSERT_TRUE(watcher.wait_for_log(
      [](const std::vector<LogLine>& log) { return received(log).size() >= 2 * KEYS; }));
  const std::vector<LogLine> log = watcher.log();
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(released_everything(outcome.report));
  // A slow build may take longer than the system waits for the last of them: the system then
  // switches the tap off and sends what waits straight on, past a callback still running, and
  // the watcher switches the tap on again. Nothing else may happen.
  bool timed_out = false;
  for (const std::string& what : happenings(log)) {
    if (what.starts_with("pass ")) continue;
    timed_out = timed_out || what == "disabled timeout";
    EXPECT_TRUE(what == "disabled timeout" || what == "enabled") << what;
  }
  Lines received_keys = received(log);
  if (timed_out) {
    // The order is the system's then; each key still reaches the application once.
    std::sort(received_keys.begin(), received_keys.end());
    std::sort(in_order.begin(), in_order.end());
  }
  EXPECT_EQ(received_keys, in_order);
}

// After the timer gave a tap back with CGEventPost, keys typed a little later pass as
// themselves: the watcher knows its own posts when they come back, whoever stamps field 41.
TEST(WatcherUnknowns, OwnPostsAreKnownWhetherOrNotTheSystemStampsThePoster) {
  for (const SystemAnswer& answer : EVERY_ANSWER) {
    SCOPED_TRACE(answer.name());
    Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                     .scenario = answer.scenario(),
                     .script = once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                                                  "@50 keyup 40 flags=0x40000\n"
                                                  "@490 keydown 0\n@520 keyup 0\n")});
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    ASSERT_TRUE(watcher.wait_for_happening("pass keyup 0 flags=0x0"));
    const Outcome outcome = watcher.finish();
    const std::vector<LogLine> log = watcher.log();
    EXPECT_FALSE(find(log, "swallow keydown 0 flags=0x0")) << "a key was copied behind a post "
                                                              "that had come back long before";
    EXPECT_EQ(received(log),
              (Lines{"keydown 40 flags=0x40000" + TAG, "keyup 40 flags=0x40000" + TAG,
                     "keydown 0 flags=0x0", "keyup 0 flags=0x0"}));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(released_everything(outcome.report));
  }
}

// The second press completed the double: another key while it is held must not type it too.
TEST(WatcherUnknowns, ThePressThatCompletedADoubleIsNeverTyped) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                                                "@50 keyup 40 flags=0x40000\n"
                                                "@150 keydown 40 flags=0x40000\n"
                                                "@250 keydown 0\n@280 keyup 0\n"
                                                "@350 keyup 40 flags=0x40000\n")});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  ASSERT_TRUE(watcher.wait_for_log_lines(6));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.out, R"({"event":"invoke"})"
                         "\n");
  EXPECT_EQ(received(watcher.log()), (Lines{"keydown 0 flags=0x0", "keyup 0 flags=0x0"}));
}

}  // namespace
}  // namespace kivo_test
