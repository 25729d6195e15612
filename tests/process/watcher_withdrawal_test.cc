// The permission withdrawn while the watcher runs, under every answer the simulated desktop
// gives where macOS's is unknown (whether AXIsProcessTrusted follows the permission or keeps its
// first answer, whether a change is announced, whether an active tap needs Input Monitoring
// too): the watcher leaves, soon enough, never turning its tap on without the permission and
// never holding the user's keys; a permission that comes back keeps it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

const std::string WITHDRAWN = "Accessibility permission was withdrawn\n";
constexpr uint64_t SHIFT_MS = FIRST_KEYS_AFTER.count();

// What a withdrawal at 2000 ms, with A typed at 2100, must leave: the watcher gone within three
// seconds with its text, the tap never turned on again, and A received once.
void expect_left_with_the_key_passed_once(const Ended& ended) {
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

// Withdrawn while the user types: however AXIsProcessTrusted answers, the window server's probe
// finds the permission gone, the tap is never turned on again, and the watcher leaves; the key
// reaches the application once.
TEST(WatcherPermission, AWithdrawalWhileTypingEndsTheWatcherUnderEveryAnswer) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const Answer& answer : every_answer()) {
    // Late enough that the readings planned at the start are over.
    runs.push_back(start(answer.name(), {"--invoke=double:Control+KeyK"},
                         once_the_tap_is_on("@2000 accessibility off\n"
                                            "@2100 keydown 0\n@2130 keyup 0\n"),
                         answer.scenario()));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->name);
    const Ended ended = wait_until_it_ends(*run);
    expect_left_with_the_key_passed_once(ended);
  }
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
    expect_left_with_the_key_passed_once(ended);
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

// Nobody types and nobody announces the change, and AXIsProcessTrusted says yes for good: the
// slow reading's probe still finds it.
TEST(WatcherPermission, AWithdrawalNobodyAnnouncesEndsTheWatcherThoughTheAnswerIsStale) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const bool needs : {false, true}) {
    const Answer answer{true, false, needs};
    runs.push_back(start(answer.name(), {"--invoke=double:Control+KeyK"},
                         "@2000 accessibility off\n", answer.scenario()));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->name);
    const Ended ended = wait_until_it_ends(*run);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_LT(*ended.left_ms, 2000u + 7000);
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

// From the first reading that says the permission may be gone the tap is off: the next key goes
// straight to the application instead of waiting at the tap until the watcher leaves, and a tap
// the system turned off meanwhile is not turned on again while the lagging answer still says yes.
TEST(WatcherPermission, AReadingThatSaysThePermissionMayBeGoneTurnsTheTapOffAtOnce) {
  const struct {
    std::string name, script;
    uint64_t key_ms;  // when the key comes, on the script's clock
  } cases[] = {
      // Just after the first reading that finds it gone (the start's at 1 s, or the
      // notification's), long before the one that confirms it.
      {"withdrawn", "@400 accessibility off\n@800 keydown 0\n@830 keyup 0\n", 800},
      {"withdrawn, and the tap turned off by the user a moment later",
       "@400 accessibility off\n@450 tap-disabled user\n@600 keydown 0\n@630 keyup 0\n", 600},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  std::vector<uint64_t> key_ms;
  for (const auto& c : cases) {
    for (const Answer& answer : every_answer()) {
      runs.push_back(start(c.name + ", " + answer.name(), {"--invoke=double:Control+KeyK"},
                           once_the_tap_is_on(c.script), answer.scenario()));
      key_ms.push_back(SHIFT_MS + c.key_ms);
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    const Ended ended = wait_until_it_ends(*runs[i]);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    const std::optional<LogLine> key = find(ended.log, "pass keydown 0 flags=0x0");
    ASSERT_TRUE(key);
    // The log's clock starts a moment after the script's: a key that passes at once is logged
    // before its script time.
    EXPECT_LT(key->ms, key_ms[i] + 250) << "the key waited at a tap without its permission";
    EXPECT_EQ(count(received(ended.log), "keydown 0 flags=0x0"), 1u);
    EXPECT_FALSE(find(ended.log, "enabled")) << "the tap was turned on without its permission";
  }
}

// The probes the watcher makes at its readings never hold the user's keys: typed all through
// them, every key reaches the application at once.
TEST(WatcherPermission, KeysTypedThroughTheReadingsNeverWait) {
  std::string script;
  for (uint64_t at = 0; at < 2000; at += 20) {
    script += "@" + std::to_string(at) + " keydown 0\n@" + std::to_string(at + 10) + " keyup 0\n";
  }
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}, .script = script});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  ASSERT_TRUE(watcher.wait_for_log([](const std::vector<LogLine>& log) {
    return count(received(log), "keyup 0 flags=0x0") == 100;
  }));
  const std::vector<LogLine> log = watcher.log();
  const Outcome outcome = watcher.finish();
  uint64_t nth = 0;
  for (const LogLine& line : log) {
    if (line.what != "pass keydown 0 flags=0x0") continue;
    // A key held at a probe would wait until the system gave up on it, a second later.
    EXPECT_LT(line.ms, nth * 20 + 500) << "key-down " << nth;
    ++nth;
  }
  EXPECT_EQ(nth, 100u);
  EXPECT_FALSE(find(log, "disabled timeout"));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(released_everything(outcome.report));
}

// Where an active tap needs Accessibility alone, a watcher without Input Monitoring sees keys,
// and its probes, which ask what its key tap needs, find nothing missing: it stays until the
// permission it does need goes. Where it needs both, such a watcher cannot start.
TEST(WatcherPermission, WithoutInputMonitoringTheProbeAsksWhatTheKeyTapNeeds) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const bool needs : {false, true}) {
    json scenario = Answer{false, true, needs}.scenario();
    scenario["permissions"] = {{"accessibility", true}, {"inputMonitoring", false}};
    runs.push_back(start(
        needs ? "an active tap needs Input Monitoring" : "an active tap needs Accessibility alone",
        {"--invoke=double:Control+KeyK"},
        once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                           "@50 keyup 40 flags=0x40000\n"
                           "@100 keydown 40 flags=0x40000\n"
                           "@150 keyup 40 flags=0x40000\n"
                           "@2500 accessibility off\n"),
        scenario));
  }
  {
    SCOPED_TRACE(runs[0]->name);
    const Ended ended = wait_until_it_ends(*runs[0]);
    EXPECT_EQ(ended.outcome.out, R"({"event":"invoke"})"
                                 "\n");
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_GT(*ended.left_ms, SHIFT_MS + 2500) << "left while the permission held";
  }
  SCOPED_TRACE(runs[1]->name);
  EXPECT_TRUE(runs[1]->watcher->wait_for_exit());
  const Outcome refused = runs[1]->watcher->finish("");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Input Monitoring permission is required\n");
  EXPECT_TRUE(released_everything(refused.report));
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

}  // namespace
}  // namespace kivo_test
