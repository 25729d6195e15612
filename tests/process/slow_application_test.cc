// Applications that answer late or never, on the simulated desktop's model of them (in real time):
// against one that never answers, each command ends with its usual failure, or its usual way
// around it, within the bound that the accessibility timeouts give it; one that answers within
// them is read and written as any other.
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
// How long a command may take against an application that never answers.
constexpr std::chrono::milliseconds BOUND{2500};

json answering_after(json scenario, int ms) {
  scenario["apps"]["notes"]["respondsAfterMs"] = ms;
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
                                  const std::string& replace_out, const std::string& display_out) {
  const json field = answering_after(hello_world_selected(), responds_after_ms);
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

TEST(HungApplication, EveryCommandEndsAsUsualWithinTheBound) {
  for (const CommandCase& c : commands(NEVER_MS, failure_with_bundle(NO_FOCUSED_ELEMENT),
                                       failure(NO_FOCUSED_ELEMENT), LIST_REPLY)) {
    const Outcome outcome = run({.args = c.args, .scenario = c.scenario, .input = c.input});
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_LT(outcome.elapsed, BOUND) << c.name;
    if (c.scenario["elements"].contains("field")) {
      EXPECT_EQ(field_after(outcome), hello_world_selected()["elements"]["field"]["text"])
          << c.name << ": nothing written";
    }
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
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

}  // namespace
}  // namespace kivo_test
