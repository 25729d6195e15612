// Each platform call of foreground-display that can fail, failing in turn: the run ends with the
// bounds of the route that still works or with its own error, the report shows the failed
// call, and everything made on the way is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax_scenarios.h"
#include "display_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

enum class Desktop { AxAnswers, AxSilent };

struct FaultCase {
  Desktop desktop;
  std::string function;  // empty: no fault
  std::vector<int> calls;
  std::string out;  // the reply line; empty when the run fails
  std::string err;  // the error text without its line feed; empty when the run succeeds
};

const std::string CFSTRING = "CFStringCreateWithCharacters";
const std::string CREATE_APP = "AXUIElementCreateApplication";
const std::string TIMEOUT = "AXUIElementSetMessagingTimeout";
const std::string COPY = "AXUIElementCopyAttributeValue";
const std::string AX_VALUE = "AXValueGetValue";
const std::string WINDOW_LIST = "CGWindowListCopyWindowInfo";
const std::string NUMBER = "CFNumberGetValue";
const std::string RECT = "CGRectMakeWithDictionaryRepresentation";

// How the report shows a failed call of each logged function; Core Foundation's object
// functions are not logged.
std::string failed_call_suffix(const std::string& function) {
  if (function == CREATE_APP || function == WINDOW_LIST) return " -> null";
  if (function == TIMEOUT || function == COPY) return " -> -25200";
  if (function == AX_VALUE || function == RECT) return " -> 0";
  return "";
}

bool shows_failed_call(const Outcome& outcome, const std::string& function) {
  const std::string suffix = failed_call_suffix(function);
  for (const auto& call : outcome.report["calls"]) {
    const std::string text = call.get<std::string>();
    if (text.rfind(function + " ", 0) == 0 && text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// AxAnswers: the focused window is (10, 20, 50, 40) and the main window (5, 6, 60, 45).
// AxSilent: the application has no window. Both list A (300, 200, 800, 600), then B (0, 25,
// 1440, 875).
json fault_scenario(Desktop desktop) {
  json scenario = display_scenario({{"windowList", json::array({listed(rect(300, 200, 800, 600)),
                                                                listed(rect(0, 25, 1440, 875))})}});
  if (desktop == Desktop::AxAnswers) {
    scenario["apps"]["notes"]["attributes"] = {{"AXFocusedWindow", {{"element", "focused"}}},
                                               {"AXMainWindow", {{"element", "main"}}}};
    scenario["elements"] = {{"focused", window_element(10, 20, 50, 40)},
                            {"main", window_element(5, 6, 60, 45)}};
  }
  return scenario;
}

TEST(ForegroundDisplayFaults, EveryFailableCallInTurn) {
  const std::string focused = display_reply("10", "20", "50", "40");
  const std::string main = display_reply("5", "6", "60", "45");
  const std::string a = display_reply("300", "200", "800", "600");
  const std::string b = display_reply("0", "25", "1440", "875");
  // Name strings are made in this order: AXFocusedWindow, [AXMainWindow,] AXPosition, AXSize,
  // then the four list keys. Each entry's numbers are read as owner, layer, alpha.
  const FaultCase cases[] = {
      {Desktop::AxAnswers, "", {}, focused},
      {Desktop::AxAnswers, CREATE_APP, {1}, a},
      {Desktop::AxAnswers, TIMEOUT, {1}, focused},
      {Desktop::AxAnswers, TIMEOUT, {2}, focused},
      {Desktop::AxAnswers, TIMEOUT, {1, 2}, focused},
      {Desktop::AxAnswers, CFSTRING, {1}, main},
      {Desktop::AxAnswers, CFSTRING, {2}, a},
      {Desktop::AxAnswers, CFSTRING, {3}, a},
      {Desktop::AxAnswers, CFSTRING, {1, 2}, a},
      {Desktop::AxAnswers, COPY, {1}, main},
      {Desktop::AxAnswers, COPY, {2}, a},
      {Desktop::AxAnswers, COPY, {3}, a},
      {Desktop::AxAnswers, AX_VALUE, {1}, a},
      {Desktop::AxAnswers, AX_VALUE, {2}, a},
      {Desktop::AxSilent, "", {}, a},
      {Desktop::AxSilent, CFSTRING, {1}, a},
      {Desktop::AxSilent, CFSTRING, {3}, "", NO_VALUE},
      {Desktop::AxSilent, CFSTRING, {4}, "", NO_VALUE},
      {Desktop::AxSilent, CFSTRING, {5}, "", NO_VALUE},
      {Desktop::AxSilent, CFSTRING, {6}, "", NO_VALUE},
      {Desktop::AxSilent, WINDOW_LIST, {1}, "", NO_VALUE},
      {Desktop::AxSilent, NUMBER, {1}, b},
      {Desktop::AxSilent, NUMBER, {2}, b},
      {Desktop::AxSilent, NUMBER, {3}, a},  // an unreadable alpha counts as opaque
      {Desktop::AxSilent, NUMBER, {1, 2}, "", NOT_LISTED},
      {Desktop::AxSilent, RECT, {1}, b},
      {Desktop::AxSilent, RECT, {1, 2}, "", NOT_LISTED},
  };
  for (const auto& c : cases) {
    json scenario = fault_scenario(c.desktop);
    if (!c.function.empty()) scenario["faults"] = {{c.function, c.calls}};
    const Outcome outcome = run({.args = {"foreground-display"}, .scenario = scenario});
    std::string shown = c.function + " #";
    for (int call : c.calls) shown += std::to_string(call) + " ";
    shown += c.desktop == Desktop::AxAnswers ? "(accessibility answers)" : "(accessibility silent)";
    EXPECT_EQ(outcome.out, c.out) << shown;
    EXPECT_EQ(outcome.err, c.err.empty() ? "" : c.err + "\n") << shown;
    EXPECT_EQ(outcome.status, c.err.empty() ? 0 : 1) << shown;
    ASSERT_TRUE(outcome.report.is_object()) << shown;
    EXPECT_TRUE(released_everything(outcome.report)) << shown;
    if (!failed_call_suffix(c.function).empty()) {
      EXPECT_TRUE(shows_failed_call(outcome, c.function)) << shown;
    }
  }
}

}  // namespace
}  // namespace kivo_test
