// The watcher's start-up, through the built binary: its failures in order, its options, its tap
// on only while its run loop runs and its keys passing while the parent does not read, and a
// malformed input script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string TRUSTED = "AXIsProcessTrusted -> 1";
// Session level, head insert: an active tap for key-down and key-up, a listen-only one for the
// three mouse-downs.
const std::string TAP = "CGEventTapCreate 1 0 0 3072 -> ";
const std::string POINTER_TAP = "CGEventTapCreate 1 0 1 33554442 -> ";
// The watcher's own event source, for the login session, whose posts suppress nothing.
const std::string SOURCE = "CGEventSourceCreate 0 -> ";
const std::vector<std::string> SOURCE_SET = {
    SOURCE + "source", "CGEventSourceSetLocalEventsSuppressionInterval 0",
    "CGEventSourceSetLocalEventsFilterDuringSuppressionState 7 0",
    "CGEventSourceSetLocalEventsFilterDuringSuppressionState 7 1"};

// The calls of a start that got past its event source: the permission, the source, then these.
json started(const std::vector<std::string>& then) {
  json calls = json::array({TRUSTED});
  for (const std::string& call : SOURCE_SET) calls.push_back(call);
  for (const std::string& call : then) calls.push_back(call);
  return calls;
}

TEST(WatcherStart, FailuresComeInOrderWithNothingOnStandardOutput) {
  const json no_accessibility = {{"permissions", {{"accessibility", false}}}};
  const json nothing_granted = {
      {"permissions", {{"accessibility", false}, {"inputMonitoring", false}}}};
  const struct {
    std::vector<std::string> args;
    json scenario;
    std::string err;
    json calls;  // the platform is touched only as far as the failing step
  } cases[] = {
      {{}, no_accessibility, "at least one native gesture is required", json::array()},
      {{"--invoke", "invoke=hold:Space"},
       json::object(),
       "at least one native gesture is required",
       json::array()},
      {{"--invoke=hold"}, nothing_granted, "invalid gesture: hold", json::array()},
      {{"--invoke=Hold:Space", "--modes=x"},
       json::object(),
       "unsupported gesture type: Hold",
       json::array()},
      {{"--invoke=hold:Space"},
       nothing_granted,
       "Accessibility permission is required",
       {"AXIsProcessTrusted -> 0"}},
      // The window server leaves the key tap nothing it may see.
      {{"--modes=double:Space"},
       {{"permissions", {{"inputMonitoring", false}}}},
       "Input Monitoring permission is required",
       started({TAP + "null", "CGPreflightListenEventAccess -> 0"})},
      {{"--modes=double:Space"},
       {{"permissions", {{"accessibility", false}}}, {"system", {{"trustAnswer", "stale"}}}},
       "Accessibility permission is required",
       {"AXIsProcessTrusted -> 0"}},
      {{"--invoke=hold:Space"},
       {{"eventTap", {{"create", false}}}},
       "failed to create the macOS event tap",
       started({TAP + "null", "CGPreflightListenEventAccess -> 1"})},
      {{"--invoke=hold:Space"},
       {{"faults", {{"CGEventTapCreate", {1}}}}},
       "failed to create the macOS event tap",
       started({TAP + "null", "CGPreflightListenEventAccess -> 1"})},
      // The pointer tap needs no permission, but when it cannot be made the start fails as for
      // the key tap, with the same question deciding the text.
      {{"--invoke=hold:Space"},
       {{"faults", {{"CGEventTapCreate", {2}}}}},
       "failed to create the macOS event tap",
       started({TAP + "tap", "CGEventTapEnable 0", POINTER_TAP + "null",
                "CGPreflightListenEventAccess -> 1"})},
      {{"--invoke=hold:Space"},
       {{"faults", {{"CGEventTapCreate", {2}}}},
        {"permissions", {{"inputMonitoring", false}}},
        {"system", {{"activeTapNeedsInputMonitoring", false}}}},
       "Input Monitoring permission is required",
       started({TAP + "tap", "CGEventTapEnable 0", POINTER_TAP + "null",
                "CGPreflightListenEventAccess -> 0"})},
      {{"--invoke=hold:Space"},
       {{"eventTap", {{"runLoopSource", false}}}},
       "failed to create the macOS run-loop source",
       started({TAP + "tap", "CGEventTapEnable 0", POINTER_TAP + "tap", "CGEventTapEnable 0",
                "CFMachPortCreateRunLoopSource 0 -> null"})},
      {{"--invoke=hold:Space"},
       {{"faults", {{"CFMachPortCreateRunLoopSource", {2}}}}},
       "failed to create the macOS run-loop source",
       started({TAP + "tap", "CGEventTapEnable 0", POINTER_TAP + "tap", "CGEventTapEnable 0",
                "CFMachPortCreateRunLoopSource 0 -> source",
                "CFMachPortCreateRunLoopSource 0 -> null"})},
      {{"--invoke=hold:Space"},
       {{"faults", {{"CGEventSourceCreate", {1}}}}},
       "failed to create the macOS event source",
       {TRUSTED, SOURCE + "null"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"watch-shortcut"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run({.args = args, .scenario = c.scenario, .input = "quit\n"});
    EXPECT_EQ(outcome.out, "") << c.err;
    EXPECT_EQ(outcome.err, c.err + "\n") << c.err;
    EXPECT_EQ(outcome.status, 1) << c.err;
    EXPECT_EQ(outcome.report["calls"], c.calls) << c.err;
    // The source and each tap are released when a later step fails.
    EXPECT_TRUE(released_everything(outcome.report)) << c.err;
  }
}

TEST(WatcherStart, TheLastOccurrenceOfAnOptionCounts) {
  // The first text is faulty but never parsed.
  const Outcome outcome = run(
      {.args = {"watch-shortcut", "--invoke=nonsense", "--invoke=hold:Space"}, .input = "quit\n"});
  EXPECT_EQ(outcome.out, READY_LINE + "\n");
  EXPECT_EQ(outcome.status, 0);
}

// The taps are in the event path only while the main thread runs its loop: on from just before
// the loop runs, out of the path (off, their sources removed, their ports invalidated) as soon
// as the loop has returned.
TEST(WatcherStart, TheTapIsOnOnlyWhileTheMainRunLoopRuns) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = once_the_tap_is_on("@0 keydown 0\n")});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // The loop runs once the tap has taken the key. A key before the tap is on goes on unseen, and
  // the stop could then come before the loop is entered.
  ASSERT_TRUE(watcher.wait_for_log_lines(1));
  const Outcome outcome = watcher.finish();
  ASSERT_EQ(outcome.status, 0);
  std::vector<std::string> calls;
  // The timer thread's permission readings each make a probe tap and take it out at once: the
  // calls it makes after each probe's creation, wherever the main thread's come between.
  std::vector<std::string> probe_calls;
  for (const json& call : outcome.report["calls"]) {
    // The stops the control thread repeats until one lands; the key's own reading; the
    // permission readings.
    const std::string text = call.get<std::string>();
    if (text.starts_with("CGEventTapCreate 1 1 0 3072 -> ")) {
      if (text.ends_with("-> tap"))
        probe_calls.insert(probe_calls.end(), {"CGEventTapEnable 0", "CFMachPortInvalidate"});
      continue;
    }
    if (!probe_calls.empty() && text == probe_calls.front()) {
      probe_calls.erase(probe_calls.begin());
      continue;
    }
    if (!text.starts_with("CFRunLoopStop") && !text.starts_with("CGEventGet")) {
      calls.push_back(text);
    }
  }
  EXPECT_TRUE(probe_calls.empty()) << "a probe was left in the event path";
  const std::string notification = " distributed com.apple.accessibility.api";
  EXPECT_EQ(calls, (std::vector<std::string>{
                       TRUSTED,
                       SOURCE_SET[0],
                       SOURCE_SET[1],
                       SOURCE_SET[2],
                       SOURCE_SET[3],
                       // Each off at once, since nothing runs its callback yet.
                       TAP + "tap",
                       "CGEventTapEnable 0",
                       POINTER_TAP + "tap",
                       "CGEventTapEnable 0",
                       "CFMachPortCreateRunLoopSource 0 -> source",
                       "CFMachPortCreateRunLoopSource 0 -> source",
                       "CFRunLoopGetCurrent -> main",
                       "CFRunLoopAddSource main kCFRunLoopCommonModes",
                       "CFRunLoopAddSource main kCFRunLoopCommonModes",
                       "CFNotificationCenterGetDistributedCenter -> distributed",
                       "CFNotificationCenterAddObserver" + notification + " 4",
                       "CGEventTapEnable 1",
                       "CGEventTapEnable 1",
                       "CFRunLoopRun",
                       "CGEventTapEnable 0",
                       "CGEventTapEnable 0",
                       "CFRunLoopRemoveSource main kCFRunLoopCommonModes",
                       "CFMachPortInvalidate",
                       "CFRunLoopRemoveSource main kCFRunLoopCommonModes",
                       "CFMachPortInvalidate",
                       "CFNotificationCenterGetDistributedCenter -> distributed",
                       "CFNotificationCenterRemoveObserver" + notification,
                   }));
  EXPECT_TRUE(released_everything(outcome.report));
}

// The ready line comes first, and the watcher looks at no event before it is written: until
// then the tap is off, so the user's keys go on at once instead of waiting at it. A wait that
// ended when the writer took the ready line, rather than when it wrote it, would have the tap
// swallow these keys.
// The second tap comes when start-up is long over even on a busy machine, so that a watcher that
// took its keys before the ready line was written shows.
TEST(WatcherLife, KeysPassAtOnceWhileTheReadyLineWaitsForTheParent) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = "@50 keydown 40 flags=0x40000\n@100 keyup 40 flags=0x40000\n"
                             "@1500 keydown 40 flags=0x40000\n@1550 keyup 40 flags=0x40000\n",
                   .setup = {.stdout_full = true}});
  ASSERT_TRUE(watcher.wait_for_log_lines(4));
  const std::vector<LogLine> log = watcher.log();
  const Lines tap = {"pass keydown 40 flags=0x40000", "pass keyup 40 flags=0x40000"};
  Lines both = tap;
  both.insert(both.end(), tap.begin(), tap.end());
  EXPECT_EQ(happenings(log), both);
  const uint64_t script_ms[] = {50, 100, 1500, 1550};
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(log[i].ms - script_ms[i], LAG_MS) << i;
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(released_everything(outcome.report));
}

TEST(SimulatedInput, AMalformedScriptLineEndsTheRunWithStatusTwo) {
  const struct {
    std::string script, err;
  } cases[] = {
      {"# comment\n\n@10 keydown\n", "input line 3: missing key code"},
      {"keydown 40\n", "input line 1: expected @<milliseconds> first"},
      {"@5 keyup 40 repeat\n", "input line 1: unexpected 'repeat'"},
      {"@5 keydown 40 flags=zz\n", "input line 1: bad flags 'zz'"},
      {"@5 mousedown middle\n", "input line 1: bad mouse button 'middle'"},
      {"@5 tap-disabled\n", "input line 1: expected one word after 'tap-disabled'"},
      {"@5 jump 1\n", "input line 1: unknown event 'jump'"},
  };
  for (const auto& c : cases) {
    Watcher watcher({.gestures = {"--invoke=hold:Space"}, .script = c.script});
    // Standard input stays open, so that only the script can end the run. A script file is read
    // as the tap is made, before the ready line.
    EXPECT_TRUE(watcher.wait_for_exit());
    const Outcome outcome = watcher.finish("");
    EXPECT_EQ(outcome.out, "") << c.script;
    EXPECT_EQ(outcome.status, 2) << c.script;
    EXPECT_EQ(outcome.err, "simulated desktop: " + c.err + "\n") << c.script;
  }
}

}  // namespace
}  // namespace kivo_test
