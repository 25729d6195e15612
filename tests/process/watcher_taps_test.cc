// The watcher's two taps and its event source under each answer the simulated system gives: a
// click never waits at the watcher, a watcher without Input Monitoring works where the system
// lets an active tap see keys with Accessibility alone, and no key the user types behind a
// give-back or a repost is lost, whether or not a post suppresses the keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

constexpr uint64_t SHIFT_MS = FIRST_KEYS_AFTER.count();

// Withdrawn while the watcher runs, the permission leaves its active tap holding whatever
// reaches it; the clicks go on at once all the same, whether AXIsProcessTrusted follows the
// change or not, and whichever permissions an active tap needs.
TEST(WatcherTaps, AClickNeverWaitsAtTheWatcher) {
  for (const char* trust : {"follows", "stale"}) {
    for (const bool needs_input_monitoring : {true, false}) {
      SCOPED_TRACE(std::string(trust) + (needs_input_monitoring ? ", both permissions" : ""));
      const json scenario = {
          {"system",
           {{"trustAnswer", trust}, {"activeTapNeedsInputMonitoring", needs_input_monitoring}}}};
      Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                       .scenario = scenario,
                       .script = once_the_tap_is_on("@0 mousedown left\n"
                                                    "@100 accessibility off\n"
                                                    "@300 mousedown right\n")});
      ASSERT_EQ(watcher.read_line(), READY_LINE);
      const std::optional<LogLine> left = watcher.wait_for_happening("pass mousedown left");
      const std::optional<LogLine> right = watcher.wait_for_happening("pass mousedown right");
      ASSERT_TRUE(left && right);
      // Held at an active tap without its permission, it would go on only when the system gave
      // up on the tap, a second later.
      EXPECT_LT(right->ms, SHIFT_MS + 300 + 500);
      const Outcome outcome = watcher.finish();
      EXPECT_TRUE(released_everything(outcome.report));
    }
  }
}

// Where an active tap sees keys with Accessibility alone, a watcher without Input Monitoring
// recognises its gestures; where it needs both, the start says what is missing.
TEST(WatcherTaps, WithoutInputMonitoringTheSystemDecidesWhetherTheWatcherStarts) {
  const json scenario = {{"permissions", {{"inputMonitoring", false}}},
                         {"system", {{"activeTapNeedsInputMonitoring", false}}}};
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .scenario = scenario,
                   .script = once_the_tap_is_on("@100 keydown 40 flags=0x40000\n"
                                                "@150 keyup 40 flags=0x40000\n"
                                                "@250 keydown 40 flags=0x40000\n"
                                                "@300 keyup 40 flags=0x40000\n")});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  EXPECT_EQ(watcher.read_line(), R"({"event":"invoke"})");
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(released_everything(outcome.report));

  const Outcome refused = run({.args = {"watch-shortcut", "--invoke=double:Control+KeyK"},
                               .scenario = json{{"permissions", {{"inputMonitoring", false}}}},
                               .input = "quit\n"});
  EXPECT_EQ(refused.err, "Input Monitoring permission is required\n");
  EXPECT_EQ(refused.status, 1);
}

// Control+J is held back by its hold and given back at the tap when released early; another key
// typed while it is held interrupts it and is reposted behind the give-back. The keys the user
// types right behind each reach the application, whether or not a post suppresses the keyboard.
TEST(WatcherTaps, NoKeyIsLostBehindAGiveBackOrARepost) {
  for (const bool suppresses : {false, true}) {
    for (const bool stamps : {true, false}) {
      SCOPED_TRACE(std::string(suppresses ? "posts suppress" : "posts suppress nothing") +
                   (stamps ? "" : ", posts keep field 41"));
      const json scenario = {
          {"system", {{"suppressesLocalEvents", suppresses}, {"stampsPosterPid", stamps}}}};
      Watcher watcher({.gestures = {"--invoke=hold:Control+KeyJ"},
                       .scenario = scenario,
                       .script = once_the_tap_is_on("@0 keydown 38 flags=0x40000\n"
                                                    "@40 keyup 38 flags=0x40000\n"
                                                    "@60 keydown 0\n@70 keyup 0\n"
                                                    "@200 keydown 38 flags=0x40000\n"
                                                    "@240 keydown 1\n@250 keyup 1\n"
                                                    "@260 keyup 38 flags=0x40000\n"
                                                    "@280 keydown 2\n@290 keyup 2\n")});
      ASSERT_EQ(watcher.read_line(), READY_LINE);
      ASSERT_TRUE(watcher.wait_for_log([](const std::vector<LogLine>& log) {
        return std::any_of(log.begin(), log.end(), [](const LogLine& line) {
          return line.what.starts_with("lost ") || line.what == "pass keyup 2 flags=0x0";
        });
      }));
      const Outcome outcome = watcher.finish();
      const std::vector<LogLine> log = watcher.log();
      for (const LogLine& line : log) EXPECT_FALSE(line.what.starts_with("lost ")) << line.what;
      // Every key of the user once, in the order typed.
      Lines keys;
      for (const std::string& event : received(log)) {
        if (!event.starts_with("keydown 38") && !event.starts_with("keyup 38")) {
          keys.push_back(event.substr(0, event.find(" flags=")));
        }
      }
      EXPECT_EQ(keys,
                (Lines{"keydown 0", "keyup 0", "keydown 1", "keyup 1", "keydown 2", "keyup 2"}));
      EXPECT_EQ(outcome.status, 0);
      EXPECT_TRUE(released_everything(outcome.report));
    }
  }
}

}  // namespace
}  // namespace kivo_test
