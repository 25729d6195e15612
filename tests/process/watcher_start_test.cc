// The watcher's start-up and its ways to stop, through the built binary.
#include <gtest/gtest.h>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using nlohmann::json;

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
  for (const json& call : outcome.report["calls"]) {
    // The stops the control thread repeats until one lands; the key's own reading; the
    // permission readings of the timer thread, which come after the start-up's own.
    const std::string text = call.get<std::string>();
    const bool reading = text.starts_with("AXIsProcessTrusted") && !calls.empty();
    if (!text.starts_with("CFRunLoopStop") && !text.starts_with("CGEventGet") && !reading) {
      calls.push_back(text);
    }
  }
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

// Every way to stop: the ready line is the only output, the exit is clean.
TEST(WatcherStop, EveryWayToStopEndsCleanlyAfterTheReadyLine) {
  const std::string long_line(3 << 20, 'x');
  const std::string padded_quit = std::string(1 << 20, ' ') + "quit" + std::string(1 << 20, '\t');
  const struct {
    std::string name, input;
  } cases[] = {
      {"quit", "quit\n"},
      {"quit with CRLF", "quit\r\n"},
      {"blanks and tabs around", " \t quit\t  \n"},
      {"no-break spaces around", "\xC2\xA0quit\xE3\x80\x80\n"},
      {"no final line feed", "picker:on\nquit"},
      {"end of input", ""},
      {"end of input after ignored lines", "Quit\nQUIT\nquit now\n\n   \npicker:off\n"},
      {"invalid UTF-8", "\xFF\n"},
      {"truncated UTF-8 at the end", "quit\xE3\x80"},
      {"a long line, then quit", long_line + "\nquit\n"},
      {"megabytes of white space around quit", padded_quit + "\n"},
      {"lines after quit are not obeyed", "quit\npicker:on\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = {"watch-shortcut", "--invoke=hold:Space"},
                                 .scenario = json::object(),
                                 .input = c.input});
    EXPECT_EQ(outcome.out, READY_LINE + "\n") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

TEST(WatcherStop, AStopBeforeTheRunLoopRunsIsNotLost) {
  // Standard input is already at its end when the watcher starts: the control thread stops it
  // while the main thread may not have entered its run loop yet. Repeated to meet both orders.
  for (int i = 0; i < 20; ++i) {
    const Outcome outcome =
        run({.args = {"watch-shortcut", "--invoke=hold:Space"}, .scenario = json::object()});
    ASSERT_EQ(outcome.status, 0) << i;
    ASSERT_EQ(outcome.out, READY_LINE + "\n") << i;
  }
}

TEST(WatcherStop, IgnoredLinesLeaveTheWatcherRunning) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  watcher.control("Quit\nQUIT\nquit now\n\n  \nquit:\npicker:onn\npicker:on\n");
  // Only a watcher that read past the ignored lines sees the picker shown; keep pressing 1
  // until the picker line has been obeyed.
  std::optional<std::string> line;
  for (int i = 0; i < 500 && !line; ++i) {
    watcher.send("@0 keydown 18\n@0 keyup 18\n");
    line = watcher.read_line(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(line, R"({"event":"select","number":1})");
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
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
