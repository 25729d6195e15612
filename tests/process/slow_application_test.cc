// Applications that answer late or never, on the simulated desktop's model of them (in real time):
// against one that never answers, each command ends with its usual failure, or its usual way
// around it, within the bound that the accessibility timeouts give it; against one that answers
// each request in time but too slowly for all a command asks, within the bound of the command's
// own deadline; one that answers within them is read and written as any other. A request that
// fails at once with kAXErrorCannotComplete is no sign of a hung application.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ax_scenarios.h"
#include "display_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Past every messaging timeout: the application never answers.
constexpr int NEVER_MS = 600'000;
// Within every messaging timeout, foreground-display's 0.2 s included.
constexpr int SLOWLY_MS = 150;
// How long a command may take against any application, however slow: the parent runs it while
// its user waits.
constexpr std::chrono::milliseconds BOUND{2500};

// Each request answered after `ms`; the first `focus_fail_reads` reads of the focus fail.
json answering_after(json scenario, int ms, int focus_fail_reads = 0) {
  scenario["apps"]["notes"]["respondsAfterMs"] = ms;
  if (focus_fail_reads > 0) scenario["apps"]["notes"]["focusFailReads"] = focus_fail_reads;
  return scenario;
}

// Notes' focused window at (10, 20), 50 by 40, and a listed window elsewhere, so that the reply
// tells which route gave it.
json display_desktop() {
  return display_scenario(
      {{"apps", {{"notes", {{"attributes", {{"AXFocusedWindow", {{"element", "w"}}}}}}}}},
       {"elements", {{"w", window_element(10, 20, 50, 40)}}},
       {"windowList", json::array({listed(rect(300, 200, 800, 600))})}});
}
const std::string AX_REPLY = display_reply("10", "20", "50", "40");
const std::string LIST_REPLY = display_reply("300", "200", "800", "600");

struct CommandCase {
  std::string name;
  std::vector<std::string> args;
  json scenario;
  std::string input;
  std::string out;
};

std::vector<CommandCase> commands(int responds_after_ms, const std::string& capture_out,
                                  const std::string& replace_out, const std::string& display_out,
                                  int focus_fail_reads = 0) {
  const json field = answering_after(hello_world_selected(), responds_after_ms, focus_fail_reads);
  return {
      {"ax-capture", {"ax-capture"}, field, "", capture_out},
      {"ax-replace",
       {"ax-replace", "--kind=selection"},
       field,
       std::string("world\0there", 11),
       replace_out},
      {"foreground-display",
       {"foreground-display"},
       answering_after(display_desktop(), responds_after_ms),
       "",
       display_out},
  };
}

// What starting and ending the process costs in this build on this machine, which the command's
// deadline cannot bound (a sanitizer's start is slow): the same command against an application
// that answers at once.
std::chrono::steady_clock::duration start_and_end(const CommandCase& c) {
  json prompt = c.scenario;
  prompt["apps"]["notes"]["respondsAfterMs"] = 0;
  prompt["apps"]["notes"].erase("focusFailReads");
  return run({.args = c.args, .scenario = prompt, .input = c.input}).elapsed;
}

// Nothing written, everything released, within the bound.
void expect_ended_in_time(const CommandCase& c, const Outcome& outcome) {
  EXPECT_EQ(outcome.out, c.out) << c.name;
  EXPECT_EQ(outcome.status, 0) << c.name;
  EXPECT_LT(outcome.elapsed, BOUND + start_and_end(c)) << c.name;
  if (c.scenario["elements"].contains("field")) {
    EXPECT_EQ(field_after(outcome), hello_world_selected()["elements"]["field"]["text"])
        << c.name << ": nothing written";
  }
  EXPECT_TRUE(released_everything(outcome.report)) << c.name;
}

TEST(HungApplication, EveryCommandEndsAsUsualWithinTheBound) {
  for (const CommandCase& c : commands(NEVER_MS, failure_with_bundle(NO_FOCUSED_ELEMENT),
                                       failure(NO_FOCUSED_ELEMENT), LIST_REPLY)) {
    expect_ended_in_time(c, run({.args = c.args, .scenario = c.scenario, .input = c.input}));
  }
}

// Each request is answered within its second, but a command asks more than its time allows: it
// ends with the failure a read that timed out gives at that point.
TEST(SlowApplication, EveryCommandOutOfTimeEndsWithinTheBoundAsAfterATimedOutRead) {
  const struct {
    std::string name;
    int responds_after_ms;
    int focus_fail_reads;
    std::string reason;
  } speeds[] = {
      // Out of time while preparing the application: 13 s before there was a deadline.
      {"while looking for the field", 990, 5, NO_FOCUSED_ELEMENT},
      // Six requests answered, the seventh (the text) out of time.
      {"while reading the field", 300, 0, READ_FAILED},
  };
  for (const auto& speed : speeds) {
    for (CommandCase c : commands(speed.responds_after_ms, failure_with_bundle(speed.reason),
                                  failure(speed.reason), LIST_REPLY, speed.focus_fail_reads)) {
      c.name += ", " + speed.name;
      expect_ended_in_time(c, run({.args = c.args, .scenario = c.scenario, .input = c.input}));
    }
  }
}

// The system refuses every timeout the command sets before its first request: that request
// would wait under the system's six seconds. It is not made, and the command ends as one out of
// time.
TEST(SlowApplication, EveryCommandEndsWithinTheBoundWhenNoTimeoutCanBeSet) {
  for (CommandCase c : commands(5000, failure_with_bundle(NO_FOCUSED_ELEMENT),
                                failure(NO_FOCUSED_ELEMENT), LIST_REPLY)) {
    c.scenario["faults"]["AXUIElementSetMessagingTimeout"] = json::array({1, 2, 3});
    expect_ended_in_time(c, run({.args = c.args, .scenario = c.scenario, .input = c.input}));
  }
}

// Seven requests answered (the application prepared, its focus, the password check, the
// selection), and only a moment left for the eighth: whether the selection can be written.
TEST(SlowApplication, ASelectionNobodySaidIsReadOnlyIsAFailedRead) {
  const Outcome outcome =
      run({.args = {"ax-capture"}, .scenario = answering_after(hello_world_selected(), 270)});
  EXPECT_EQ(outcome.out, failure_with_bundle(READ_FAILED))
      << "a question the application never answered taken for its answer";
  EXPECT_LT(outcome.elapsed,
            BOUND + start_and_end({"ax-capture", {"ax-capture"}, hello_world_selected(), "", ""}));
  EXPECT_TRUE(released_everything(outcome.report));
}

TEST(SlowApplication, AnswersWithinTheTimeoutAreUsed) {
  for (const CommandCase& c :
       commands(SLOWLY_MS, captured("selection", "world"), replaced("Hello, there"), AX_REPLY)) {
    const Outcome outcome = run({.args = c.args, .scenario = c.scenario, .input = c.input});
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

// kAXErrorCannotComplete that comes at once: an application that fails one attribute, or is busy
// for a moment. The request failed as any does; the application is asked on.
TEST(QuickCannotComplete, IsAFailedRequestNotAHungApplication) {
  const json busy = {{"error", -25204}};
  const json role_fails =
      with(hello_world_selected(), {{"apps", {{"notes", {{"attributes", {{"AXRole", busy}}}}}}}});
  const json focused_window_fails = display_scenario(
      {{"apps",
        {{"notes",
          {{"attributes", {{"AXFocusedWindow", busy}, {"AXMainWindow", {{"element", "main"}}}}}}}}},
       {"elements", {{"main", window_element(5, 6, 60, 45)}}},
       {"windowList", json::array({listed(rect(300, 200, 800, 600))})}});
  const CommandCase cases[] = {
      {"ax-capture, the role asked while preparing",
       {"ax-capture"},
       role_fails,
       "",
       captured("selection", "world")},
      {"ax-replace, the role asked while preparing",
       {"ax-replace", "--kind=selection"},
       role_fails,
       std::string("world\0there", 11),
       replaced("Hello, there")},
      {"foreground-display, the focused window",
       {"foreground-display"},
       focused_window_fails,
       "",
       display_reply("5", "6", "60", "45")},
  };
  for (const CommandCase& c : cases) {
    const Outcome outcome = run({.args = c.args, .scenario = c.scenario, .input = c.input});
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

}  // namespace
}  // namespace kivo_test
