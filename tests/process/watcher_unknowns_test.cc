// The watcher where no document says what macOS does: each behaviour holds under every answer
// the simulated desktop's "system" switches can give (who stamps the poster's pid, whether a
// change of the permission is announced), and where a tap without its permission holds the
// user's input until the system gives up on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;
using nlohmann::json;

const std::string TAG = " tag=0x6b69766f";
const std::string WITHDRAWN = "Accessibility permission was withdrawn\n";
constexpr uint64_t SHIFT_MS = FIRST_KEYS_AFTER.count();

// Every answer the simulated system can give where macOS's is unknown.
struct SystemAnswer {
  bool stamps_poster_pid;
  bool announces_permission;
  std::string name() const {
    return std::string(stamps_poster_pid ? "the system stamps the poster" : "posts keep field 41") +
           (announces_permission ? ", a change is announced" : ", a change is not announced");
  }
  json scenario() const {
    return {{"system",
             {{"stampsPosterPid", stamps_poster_pid},
              {"accessibilityNotification", announces_permission}}}};
  }
};
const SystemAnswer EVERY_ANSWER[] = {{true, true}, {true, false}, {false, true}, {false, false}};

std::optional<LogLine> find(const std::vector<LogLine>& log, const std::string& what) {
  for (const LogLine& line : log) {
    if (line.what == what) return line;
  }
  return std::nullopt;
}

size_t count(const Lines& lines, const std::string& what) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), what));
}

// A watcher that ends by itself: its outcome, its log, and when it took its tap out (read from
// its decision trace, on the log's clock: the event log shows no program's disabling of a tap
// that the system disabled already).
struct Ended {
  Outcome outcome;
  std::vector<LogLine> log;
  std::optional<uint64_t> left_ms;
};

Ended run_until_it_ends(const std::vector<std::string>& gestures, const std::string& script,
                        const json& scenario) {
  TempDir dir;
  const std::string trace = dir.file("trace.log");
  Watcher watcher({.gestures = gestures,
                   .scenario = scenario,
                   .script = script,
                   .env = {{"KIVO_TRACE", trace}}});
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  // Standard input stays open: the watcher must end by itself.
  EXPECT_TRUE(watcher.wait_for_exit());
  Ended ended;
  ended.outcome = watcher.finish("");
  ended.log = watcher.log();
  const std::string text = read_file(trace);
  const std::string line = " disabled program\n";
  if (const size_t at = text.find(line); at != std::string::npos) {
    const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    ended.left_ms = std::stoull(text.substr(start, at - start));
  }
  return ended;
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

TEST(WatcherUnknowns, AnAnnouncedWithdrawalEndsTheWatcherWithinTwoSecondsAfterItsLastLine) {
  const Ended ended =
      run_until_it_ends({"--invoke=double:Control+KeyK"},
                        once_the_tap_is_on("@100 keydown 40 flags=0x40000\n"
                                           "@150 keyup 40 flags=0x40000\n"
                                           "@200 keydown 40 flags=0x40000\n"
                                           "@250 keyup 40 flags=0x40000\n"
                                           "@400 accessibility off\n"
                                           "@500 keydown 38\n@500 mousedown left\n"),
                        SystemAnswer{true, true}.scenario());
  EXPECT_EQ(ended.outcome.status, 1);
  EXPECT_EQ(ended.outcome.err, WITHDRAWN);
  // Every line produced was written first.
  EXPECT_EQ(ended.outcome.out, R"({"event":"invoke"})"
                               "\n");
  ASSERT_TRUE(ended.left_ms);
  EXPECT_LT(*ended.left_ms, SHIFT_MS + 400 + 2000);
  // Held at the tap without its permission, a key and a click still reach the application once.
  const Lines app = received(ended.log);
  EXPECT_EQ(count(app, "keydown 38 flags=0x0"), 1u);
  EXPECT_EQ(count(app, "mousedown left"), 1u);
  EXPECT_TRUE(released_everything(ended.outcome.report));
}

// Withdrawn while the user types: the tap holds the first key until the system gives up on it.
// The watcher then never turns it on again, and leaves; the key reaches the application once.
TEST(WatcherUnknowns, AWithdrawalWhileTypingEndsTheWatcherAndNeverTurnsTheTapOnAgain) {
  for (const bool announced : {true, false}) {
    const SystemAnswer answer{true, announced};
    SCOPED_TRACE(answer.name());
    // Late enough that the readings planned at the start are over.
    const Ended ended = run_until_it_ends({"--invoke=double:Control+KeyK"},
                                          once_the_tap_is_on("@2000 accessibility off\n"
                                                             "@2100 keydown 0\n@2130 keyup 0\n"),
                                          answer.scenario());
    EXPECT_EQ(ended.outcome.status, 1);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_LT(*ended.left_ms, SHIFT_MS + 2000 + 3000);
    const Lines app = received(ended.log);
    EXPECT_EQ(count(app, "keydown 0 flags=0x0"), 1u);
    EXPECT_EQ(count(app, "keyup 0 flags=0x0"), 1u);
    EXPECT_FALSE(find(ended.log, "enabled")) << "the tap was turned on without its permission";
    EXPECT_TRUE(released_everything(ended.outcome.report));
  }
}

// Nobody types and nobody announces the change: a slow reading still finds it.
TEST(WatcherUnknowns, AnUnannouncedWithdrawalWithNoInputEndsTheWatcherWithinSevenSeconds) {
  const SystemAnswer answer{true, false};
  // Late enough that the readings planned at the start are over.
  const Ended ended = run_until_it_ends({"--invoke=double:Control+KeyK"},
                                        "@2000 accessibility off\n", answer.scenario());
  EXPECT_EQ(ended.outcome.status, 1);
  EXPECT_EQ(ended.outcome.err, WITHDRAWN);
  ASSERT_TRUE(ended.left_ms);
  EXPECT_GT(*ended.left_ms, 2000u);
  EXPECT_LT(*ended.left_ms, 2000u + 7000);
  EXPECT_TRUE(released_everything(ended.outcome.report));
}

// Withdrawn the moment the watcher made its tap, before its observer was registered: no
// notification reaches it, and it still leaves.
TEST(WatcherUnknowns, APermissionWithdrawnAsTheWatcherStartsIsNoticed) {
  for (const bool announced : {true, false}) {
    const SystemAnswer answer{true, announced};
    SCOPED_TRACE(answer.name());
    const Ended ended = run_until_it_ends({"--invoke=double:Control+KeyK"},
                                          "@0 accessibility off\n", answer.scenario());
    EXPECT_EQ(ended.outcome.status, 1);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_LT(*ended.left_ms, 2000u);
  }
}

// A permission off for a moment and back: the watcher stays, however late the system's answer
// catches up, and however often the permission flickers.
TEST(WatcherUnknowns, APermissionThatComesBackKeepsTheWatcher) {
  std::string flicker;
  for (uint64_t at = 300; at < 1500; at += 300) {
    flicker += "@" + std::to_string(at) + " accessibility off\n@" + std::to_string(at + 150) +
               " accessibility on\n";
  }
  const struct {
    std::string name, script;
  } cases[] = {
      // Each waits past the last reading the changes plan, and its confirmation.
      {"off at 300 ms, on at 600 ms",
       "@300 accessibility off\n@600 accessibility on\n@3000 keydown 0\n"},
      {"flickering every 150 ms", flicker + "@4000 keydown 0\n"},
  };
  for (const auto& c : cases) {
    for (const bool announced : {true, false}) {
      const SystemAnswer answer{true, announced};
      SCOPED_TRACE(c.name + ", " + answer.name());
      Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                       .scenario = answer.scenario(),
                       .script = c.script});
      ASSERT_EQ(watcher.read_line(), READY_LINE);
      ASSERT_TRUE(watcher.wait_for_happening("pass keydown 0 flags=0x0"));
      EXPECT_FALSE(watcher.wait_for_exit(milliseconds(100))) << "the watcher left";
      const Outcome outcome = watcher.finish();
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, "");
    }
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

// An announced withdrawal wakes the timer for its readings, with nothing else to do.
TEST(WatcherUnknowns, AnAnnouncedWithdrawalWithNoInputEndsTheWatcherWithinTwoSeconds) {
  // Late enough that the readings planned at the start are over.
  const Ended ended =
      run_until_it_ends({"--invoke=double:Control+KeyK"}, "@2500 accessibility off\n",
                        SystemAnswer{true, true}.scenario());
  EXPECT_EQ(ended.outcome.status, 1);
  EXPECT_EQ(ended.outcome.err, WITHDRAWN);
  ASSERT_TRUE(ended.left_ms);
  EXPECT_LT(*ended.left_ms, 2500u + 2000);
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
