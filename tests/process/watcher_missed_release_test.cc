// Releases the tap never saw (Secure Input hid them, the permission was away for a moment, the
// system switched the tap off) and releases that are not the user's (another process's
// keystroke, another source than the HID system): no chord stays down, no hold the user did
// not make fires, and a press is given back once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

constexpr uint64_t SHIFT_MS = FIRST_KEYS_AFTER.count();

// The system switched the tap off and the key-up came meanwhile; or Secure Input hid it. Either
// way the chord must not stay down.
TEST(WatcherLife, AKeyUpTheTapNeverSawLeavesNoChordDown) {
  const struct {
    std::string name, gestures, script;
    Lines log;
  } cases[] = {
      {"released while the tap was off: the tap held back comes back as the timer gives it",
       "--invoke=double:Control+KeyK",
       "@100 keydown 40 flags=0x40000\n@200 tap-disabled timeout\n@200 keyup 40 flags=0x40000\n"
       "@1000 keydown 40 flags=0x40000\n@1050 keyup 40 flags=0x40000\n",
       {"swallow keydown 40 flags=0x40000", "disabled timeout", "pass keyup 40 flags=0x40000",
        "enabled", "post keydown 40 flags=0x40000" + TAG, "post keyup 40 flags=0x40000" + TAG,
        "pass keydown 40 flags=0x40000" + TAG, "pass keyup 40 flags=0x40000" + TAG,
        "swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000"}},
      {"a hold released while the tap was off is given back when it is on again, and never fires",
       "--invoke=hold:Control+KeyJ",
       "@100 keydown 38 flags=0x40000\n@200 tap-disabled user\n@200 keyup 38 flags=0x40000\n"
       "@1000 keydown 0\n",
       {"swallow keydown 38 flags=0x40000", "disabled user", "pass keyup 38 flags=0x40000",
        "enabled", "post keydown 38 flags=0x40000" + TAG, "post keyup 38 flags=0x40000" + TAG,
        "pass keydown 38 flags=0x40000" + TAG, "pass keyup 38 flags=0x40000" + TAG,
        "pass keydown 0 flags=0x0"}},
      {"a key-up hidden without a word: the next press gives the first back at the tap",
       "--invoke=double:Control+KeyK",
       "@100 keydown 40 flags=0x40000\n@500 keydown 40 flags=0x40000\n"
       "@550 keyup 40 flags=0x40000\n",
       {"swallow keydown 40 flags=0x40000", "tap-post keydown 40 flags=0x40000" + TAG,
        "tap-post keyup 40 flags=0x40000" + TAG, "swallow keydown 40 flags=0x40000",
        "swallow keyup 40 flags=0x40000", "post keydown 40 flags=0x40000" + TAG,
        "post keyup 40 flags=0x40000" + TAG, "pass keydown 40 flags=0x40000" + TAG,
        "pass keyup 40 flags=0x40000" + TAG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher watcher({.gestures = {c.gestures}, .script = once_the_tap_is_on(c.script)});
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    ASSERT_TRUE(watcher.wait_for_log_lines(c.log.size()));
    const Outcome outcome = watcher.finish();
    Lines log = happenings(watcher.log());
    log.resize(c.log.size());
    EXPECT_EQ(settled_order(log), c.log);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

// A release the tap never saw (Secure Input hid it, or the permission was away for a moment):
// the hold the user did not make does not fire, and the press is given back once.
TEST(WatcherUnknowns, AReleaseTheTapNeverSawFiresNoHold) {
  const struct {
    std::string name, hidden_release;
  } cases[] = {
      {"Secure Input",
       "@100 secure-input on\n@200 keyup 40 flags=0x40000\n@300 secure-input off\n"},
      {"the permission off and on",
       "@100 accessibility off\n@200 keyup 40 flags=0x40000\n"
       "@350 accessibility on\n"},
  };
  for (const auto& c : cases) {
    for (const bool announced : {true, false}) {
      const SystemAnswer answer{true, announced};
      SCOPED_TRACE(c.name + ", " + answer.name());
      Watcher watcher({.gestures = {"--invoke=hold:Control+KeyK"},
                       .scenario = answer.scenario(),
                       .script = once_the_tap_is_on("@0 keydown 40 flags=0x40000\n" +
                                                    c.hidden_release + "@1500 keydown 0\n")});
      ASSERT_EQ(watcher.read_line(), READY_LINE);
      ASSERT_TRUE(watcher.wait_for_happening("pass keydown 0 flags=0x0"));
      const Outcome outcome = watcher.finish();
      EXPECT_EQ(outcome.out, "") << "a hold nobody made fired";
      const Lines app = received(watcher.log());
      EXPECT_EQ(count(app, "keydown 40 flags=0x40000" + TAG), 1u);
      EXPECT_EQ(count(app, "keyup 40 flags=0x40000" + TAG), 1u);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_TRUE(released_everything(outcome.report));
    }
  }
}

// A double's press whose release the tap missed while the permission was away: once a reading
// says the permission is back after one said it may be gone (or after the announced change), the
// keyboard shows the key up, and the press is given back as a tap, without waiting for the next
// key or for the slow reading.
TEST(WatcherUnknowns, APressWhoseReleaseWentUnseenWhileThePermissionWasAwayIsGivenBack) {
  for (const bool announced : {true, false}) {
    const SystemAnswer answer{true, announced};
    SCOPED_TRACE(answer.name());
    Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                     .scenario = answer.scenario(),
                     .script = once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                                                  "@100 accessibility off\n"
                                                  "@200 keyup 40 flags=0x40000\n"
                                                  "@350 accessibility on\n")});
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    const std::optional<LogLine> given =
        watcher.wait_for_happening("post keydown 40 flags=0x40000" + TAG);
    ASSERT_TRUE(given);
    EXPECT_LT(given->ms, SHIFT_MS + 350 + 2000);
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(count(received(watcher.log()), "keydown 40 flags=0x40000" + TAG), 1u);
  }
}

// A release that went past the tap while the permission was away for a moment: the reading
// that says it may be gone and the next that says it holds show that something may have been
// missed, and an announced change does even when it fell between two readings. The keyboard is
// compared then, not at the slow reading seconds later, and the press is given back; the tap is
// on again for the next gesture.
TEST(WatcherPermission, AKeyUpLostInAFlickerIsMendedOnceThePermissionReadsBack) {
  const std::string DOUBLE_AT_3000 =
      "@3000 keydown 40 flags=0x40000\n@3050 keyup 40 flags=0x40000\n"
      "@3100 keydown 40 flags=0x40000\n@3150 keyup 40 flags=0x40000\n";
  const struct {
    std::string name, flicker;
    uint64_t back_ms;  // when the permission came back, on the script's clock
    bool announced_only;
  } cases[] = {
      {"at the start readings",
       "@100 accessibility off\n@200 keyup 40 flags=0x40000\n@350 accessibility on\n", 350, false},
      {"between two readings",
       "@2000 accessibility off\n@2050 keyup 40 flags=0x40000\n@2100 accessibility on\n", 2100,
       true},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  std::vector<uint64_t> bound_ms;
  for (const auto& c : cases) {
    for (const Answer& answer : every_answer()) {
      if (c.announced_only && !answer.announced) continue;
      runs.push_back(
          start(c.name + ", " + answer.name(), {"--invoke=double:Control+KeyK"},
                once_the_tap_is_on("@0 keydown 40 flags=0x40000\n" + c.flicker + DOUBLE_AT_3000),
                answer.scenario()));
      bound_ms.push_back(SHIFT_MS + c.back_ms + 1500);
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    Watcher& watcher = *runs[i]->watcher;
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    const std::optional<LogLine> given =
        watcher.wait_for_happening("post keydown 40 flags=0x40000" + TAG);
    ASSERT_TRUE(given);
    EXPECT_LT(given->ms, bound_ms[i]);
    EXPECT_EQ(watcher.read_line(), R"({"event":"invoke"})") << "the tap stayed off";
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(count(received(watcher.log()), "keydown 40 flags=0x40000" + TAG), 1u);
  }
}

// Another process types the key the user holds (tagged, as a watcher's give-back is): the
// keyboard then shows its release, not the user's hand. The user's hold fires all the same, and
// nothing of the press is typed.
TEST(WatcherUnknowns, AnotherProcesssKeystrokeOfTheHeldKeyIsNoRelease) {
  for (const bool stamps : {true, false}) {
    const SystemAnswer answer{stamps, true};
    SCOPED_TRACE(answer.name());
    Watcher watcher(
        {.gestures = {"--modes=hold:Control+KeyK"},
         .scenario = answer.scenario(),
         .script = once_the_tap_is_on("@400 keydown 40 flags=0x40000\n"
                                      "@500 keydown 40 flags=0x40000" +
                                      TAG + " pid=777\n" + "@510 keyup 40 flags=0x40000" + TAG +
                                      " pid=777\n" + "@1500 keyup 40 flags=0x40000\n")});
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    EXPECT_EQ(watcher.read_line(), R"({"event":"modes"})");
    ASSERT_TRUE(watcher.wait_for_happening("swallow keyup 40 flags=0x40000"));
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(received(watcher.log()), (Lines{"keydown 40 flags=0x40000" + TAG + " pid=777",
                                              "keyup 40 flags=0x40000" + TAG + " pid=777"}))
        << "the user's press was typed";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(released_everything(outcome.report));
  }
}

// A key counts as up only when both of the keyboard's tables say so: one from another source
// than the HID system (screen sharing, a remapping tap, the Accessibility Keyboard) never shows
// in the HID table, and its hold fires; its release hidden by Secure Input still shows in the
// session's, and ends the press.
TEST(WatcherPermission, AHoldFromAnotherSourceFiresAndItsUnseenReleaseEndsIt) {
  const struct {
    std::string name, script, last, out;
  } cases[] = {
      {"held", "@0 keydown 49 source=session\n@900 keyup 49 source=session\n", "pass keyup 49",
       R"({"event":"modes"})"
       "\n"},
      {"released under Secure Input",
       "@0 keydown 49 source=session\n@100 secure-input on\n@200 keyup 49 source=session\n"
       "@300 secure-input off\n@900 keydown 0\n",
       "pass keydown 0", ""},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  for (const auto& c : cases) {
    runs.push_back(
        start(c.name, {"--modes=hold:Space"}, once_the_tap_is_on(c.script), json::object()));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    Watcher& watcher = *runs[i]->watcher;
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    const std::string& last = cases[i].last;
    ASSERT_TRUE(watcher.wait_for_log([&last](const std::vector<LogLine>& log) {
      return std::any_of(log.begin(), log.end(),
                         [&last](const LogLine& line) { return line.what.starts_with(last); });
    }));
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.out, cases[i].out);
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace
}  // namespace kivo_test
