// foreground-display on scenario files: the accessibility route, the window-list fallback with
// each reason to skip an entry, the numbers as written, the app identifier and the frontmost
// re-check, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ax_scenarios.h"
#include "display_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Either out or err is filled, not both: expect_outcome takes the failing branch as soon as err
// has text. Both are compared whole, so a changed digit or blank fails the case.
struct DisplayCase {
  std::string name;
  json scenario;
  std::string out;  // the reply line; empty when the run fails
  std::string err;  // the error text without its line feed; empty when the run succeeds
};

// The accessibility route answers with (10, 20, 50, 40) through the focused window; the list
// holds a different window, so that a reply tells which route gave it.
const json LISTED_FOR_FALLBACK = json::array({listed(rect(300, 200, 800, 600))});
// The two replies share no number, so a reply from the wrong route cannot pass for the expected
// one.
const std::string AX_REPLY = display_reply("10", "20", "50", "40");
const std::string LIST_REPLY = display_reply("300", "200", "800", "600");

// Notes with these application attributes and window elements, and the fallback list.
json ax_scenario(const json& app_attributes, const json& elements) {
  // The JSON library reads a braced list as an object when its elements are pairs that start with
  // a string, which is why each level has doubled braces. A list of plain strings such as
  // {"notes", "other"} becomes an array instead.
  return display_scenario({{"apps", {{"notes", {{"attributes", app_attributes}}}}},
                           {"elements", elements},
                           {"windowList", LISTED_FOR_FALLBACK}});
}

// The attribute holds a reference: key must name a member of the elements passed to ax_scenario,
// where the window's own attributes stand.
json focused(const std::string& key) { return {{"AXFocusedWindow", {{"element", key}}}}; }

// Set, not merged, so that a null list stays.
json list_scenario(const json& window_list) {
  // In this scenario both window attributes of notes answer with an error, as the call list in
  // RequestsAsMade shows, so the reply depends on the list alone.
  json scenario = display_scenario();
  scenario["windowList"] = window_list;
  return scenario;
}

// Checks all three results of a run, so that a failure with a partial reply on standard output, or
// a success with a stray message, is caught.
void expect_outcome(const Outcome& outcome, const DisplayCase& c) {
  if (c.err.empty()) {
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  } else {
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_EQ(outcome.err, c.err + "\n") << c.name;
    EXPECT_EQ(outcome.status, 1) << c.name;
  }
  // ASSERT returns from this helper only: without a report the release check is skipped for this
  // case, while run_cases goes on with the next one.
  ASSERT_TRUE(outcome.report.is_object()) << c.name;
  // Checked after failures too, since the paths that give up early must release what they had
  // already obtained.
  EXPECT_TRUE(released_everything(outcome.report)) << c.name;
}

void run_cases(const std::vector<DisplayCase>& cases) {
  for (const auto& c : cases) {
    // A new process and temporary directory serve each case, so no state passes from one to the
    // next and their order does not matter.
    expect_outcome(run({.args = {"foreground-display"}, .scenario = c.scenario}), c);
  }
}

TEST(ForegroundDisplay, DemoDesktop) {
  // Without a scenario, run sets no KIVO_SIM_DESKTOP, and the program answers from its built-in
  // desktop. The nullptr in the expectation below only fills the scenario field, which
  // expect_outcome does not read.
  const Outcome outcome = run({.args = {"foreground-display"}});
  expect_outcome(outcome, {"demo", nullptr, display_reply("80", "60", "1024", "768"), ""});
}

// Cases expecting AX_REPLY show which window is chosen; those expecting LIST_REPLY show that a
// window which cannot be used leads to the list and not to an error. The cases with bad bounds set
// no main window, so they do not settle whether it would be tried before the list.
TEST(ForegroundDisplay, AccessibilityRoute) {
  // At 50 by 40 this window would be skipped in the list, where both sides must reach 120. The
  // accessibility route asks only for finite bounds with a width and height above 0.
  const json window = window_element(10, 20, 50, 40);
  // Points at the same element as focused("w"), so the reply stays the same whichever attribute
  // leads there. The case on precedence therefore gives the main window an element "m" with other
  // bounds.
  const json main_window = {{"AXMainWindow", {{"element", "w"}}}};
  // NaN and the infinities are given as strings because JSON has no such numbers; a real NaN would
  // be written to the scenario file as null. The last case closes both routes, with a window of
  // size 0 and an empty list, and so gets the list's error.
  run_cases({
      {"focused window of 50 by 40, below the list's minimum",
       ax_scenario(focused("w"), {{"w", window}}), AX_REPLY},
      {"main window when there is no focused window", ax_scenario(main_window, {{"w", window}}),
       AX_REPLY},
      {"main window when the focused window cannot be read",
       ax_scenario(with(main_window, {{"AXFocusedWindow", {{"error", -25200}}}}), {{"w", window}}),
       AX_REPLY},
      {"main window when the focused window is null",
       ax_scenario(with(main_window, {{"AXFocusedWindow", {{"null", true}}}}), {{"w", window}}),
       AX_REPLY},
      {"focused window before the main window",
       ax_scenario(with(focused("w"), {{"AXMainWindow", {{"element", "m"}}}}),
                   {{"w", window}, {"m", window_element(1, 2, 300, 400)}}),
       AX_REPLY},
      {"fractional bounds",
       ax_scenario(focused("w"), {{"w", window_element(-0.5, 0.1, 1440.5, 0.25)}}),
       display_reply("-0.5", "0.1", "1440.5", "0.25")},
      {"no window at all", ax_scenario(json::object(), json::object()), LIST_REPLY},
      {"application element refused",
       with(ax_scenario(focused("w"), {{"w", window}}),
            {{"apps", {{"notes", {{"createFails", true}}}}}}),
       LIST_REPLY},
      {"focused window is not an element",
       ax_scenario({{"AXFocusedWindow", {{"string", "w"}}}}, {{"w", window}}), LIST_REPLY},
      {"position unreadable",
       ax_scenario(focused("w"), {{"w", {{"attributes", {{"AXSize", {{"size", {50, 40}}}}}}}}}),
       LIST_REPLY},
      {"size unreadable",
       ax_scenario(focused("w"), {{"w", {{"attributes", {{"AXPosition", {{"point", {1, 2}}}}}}}}}),
       LIST_REPLY},
      {"position holds a size",
       ax_scenario(focused("w"),
                   {{"w",
                     {{"attributes",
                       {{"AXPosition", {{"size", {1, 2}}}}, {"AXSize", {{"size", {50, 40}}}}}}}}}),
       LIST_REPLY},
      {"position holds a string",
       ax_scenario(focused("w"),
                   {{"w",
                     {{"attributes",
                       {{"AXPosition", {{"string", "1,2"}}}, {"AXSize", {{"size", {50, 40}}}}}}}}}),
       LIST_REPLY},
      {"size holds a number",
       ax_scenario(focused("w"),
                   {{"w",
                     {{"attributes",
                       {{"AXPosition", {{"point", {1, 2}}}}, {"AXSize", {{"number", 50}}}}}}}}),
       LIST_REPLY},
      {"width 0", ax_scenario(focused("w"), {{"w", window_element(10, 20, 0, 40)}}), LIST_REPLY},
      {"height 0", ax_scenario(focused("w"), {{"w", window_element(10, 20, 50, 0)}}), LIST_REPLY},
      {"negative height", ax_scenario(focused("w"), {{"w", window_element(10, 20, 50, -40)}}),
       LIST_REPLY},
      {"x is NaN", ax_scenario(focused("w"), {{"w", window_element("NaN", 20, 50, 40)}}),
       LIST_REPLY},
      {"y is -inf", ax_scenario(focused("w"), {{"w", window_element(10, "-inf", 50, 40)}}),
       LIST_REPLY},
      {"width is inf", ax_scenario(focused("w"), {{"w", window_element(10, 20, "inf", 40)}}),
       LIST_REPLY},
      {"neither route",
       with(ax_scenario(focused("w"), {{"w", window_element(0, 0, 0, 0)}}),
            {{"windowList", json::array()}}),
       "", NOT_LISTED},
  });
}

// Each rule is tested by spoiling one property of a qualifying entry and looking at which of two
// windows is reported. A skipped entry must not end the search, which the reply from the second
// window proves.
TEST(ForegroundDisplay, WindowList) {
  // A qualifying entry and a second one that is taken whenever the first is skipped.
  const json first = listed(rect(300, 200, 800, 600));
  // Has to qualify by itself in all respects: if it did not, a skipped first entry would end in an
  // error and not in second_reply.
  const json second = listed(rect(0, 25, 1440, 875));
  const std::string second_reply = display_reply("0", "25", "1440", "875");
  // Names the outcome as a reply and not as a flag, so the loop below can copy it straight into a
  // DisplayCase.
  struct ListCase {
    std::string name;
    json entry;       // comes before `second`
    std::string out;  // LIST_REPLY when taken, second_reply when skipped
  };
  // An entry is taken when its owner equals the pid of notes, 4242, its layer is 0, its alpha is
  // not 0 or less, its bounds are finite and both sides reach 120. The owner is compared as a
  // number: 4242.0 matches, 4242.5 does not and is not cut to 4242. A NaN alpha passes because NaN
  // is not less than or equal to 0. A side of 119.5 fails although it would round to 120, so the
  // size is compared before any rounding.
  const ListCase list_cases[] = {
      {"qualifying", first, LIST_REPLY},
      {"null entry", nullptr, second_reply},
      {"entry not a dictionary", "a window", second_reply},
      {"owner absent", with(first, {{"ownerPid", nullptr}}), second_reply},
      {"another owner", with(first, {{"ownerPid", 5151}}), second_reply},
      {"owner not a number", with(first, {{"ownerPid", "4242"}}), second_reply},
      {"owner not an integer", with(first, {{"ownerPid", 4242.5}}), second_reply},
      {"owner as an integral float", with(first, {{"ownerPid", 4242.0}}), LIST_REPLY},
      {"layer absent", with(first, {{"layer", nullptr}}), second_reply},
      {"layer 3", with(first, {{"layer", 3}}), second_reply},
      {"layer -1", with(first, {{"layer", -1}}), second_reply},
      {"layer not a number", with(first, {{"layer", "0"}}), second_reply},
      {"layer NaN", with(first, {{"layer", "NaN"}}), second_reply},
      {"alpha absent counts as opaque", with(first, {{"alpha", nullptr}}), LIST_REPLY},
      {"alpha 0", with(first, {{"alpha", 0}}), second_reply},
      {"alpha negative", with(first, {{"alpha", -0.5}}), second_reply},
      {"alpha NaN", with(first, {{"alpha", "NaN"}}), LIST_REPLY},
      {"alpha not a number counts as opaque", with(first, {{"alpha", "opaque"}}), LIST_REPLY},
      {"alpha barely above 0", with(first, {{"alpha", 0.01}}), LIST_REPLY},
      {"alpha too large for a double to hold exactly", with(first, {{"alpha", INT64_MAX}}),
       LIST_REPLY},
      {"owner beyond 64 bits", with(first, {{"ownerPid", 1e30}}), second_reply},
      {"layer the largest integer", with(first, {{"layer", INT64_MAX}}), second_reply},
      {"bounds absent", with(first, {{"bounds", nullptr}}), second_reply},
      {"bounds not a rectangle", with(first, {{"bounds", "300x200"}}), second_reply},
      {"bounds without a height", listed({{"x", 300}, {"y", 200}, {"width", 800}}), second_reply},
      {"width 119.5", listed(rect(300, 200, 119.5, 600)), second_reply},
      {"height 119.5", listed(rect(300, 200, 800, 119.5)), second_reply},
      {"width 0", listed(rect(300, 200, 0, 600)), second_reply},
      {"negative width", listed(rect(300, 200, -800, 600)), second_reply},
      {"x NaN", listed(rect("NaN", 200, 800, 600)), second_reply},
      {"y inf", listed(rect(300, "inf", 800, 600)), second_reply},
      {"width inf", listed(rect(300, 200, "inf", 600)), second_reply},
      {"height -inf", listed(rect(300, 200, 800, "-inf")), second_reply},
  };
  std::vector<DisplayCase> cases;
  // Puts the tested entry in front of the second one; in the other order the second window would
  // be taken first and every case would give the same reply.
  for (const auto& c : list_cases) {
    cases.push_back({c.name, list_scenario(json::array({c.entry, second})), c.out, ""});
  }
  // Both windows belong to the right application and are large enough, so the layer is the sole
  // reason to refuse them. No lesser match is taken in their place.
  const json other_layers =
      json::array({with(first, {{"layer", 3}}), with(second, {{"layer", 25}})});
  // These cases need a list of their own. The minimum of 120 is inclusive. Numbers are written
  // with the fewest digits that read back to the same double, without an exponent: 0.1 + 0.2 gives
  // 0.30000000000000004, and 1e300 gives a 1 with 300 zeros. The sign of negative zero stays. A
  // list without a usable entry ends in NOT_LISTED, while a null or a value that is not an array
  // ends in NO_VALUE.
  cases.insert(
      cases.end(),
      {
          {"exactly 120 by 120", list_scenario(json::array({listed(rect(5, 6, 120, 120))})),
           display_reply("5", "6", "120", "120")},
          {"negative x, on a display left of the main one",
           list_scenario(json::array({listed(rect(-1440, 0, 1440, 900))})),
           display_reply("-1440", "0", "1440", "900")},
          {"fractional values",
           list_scenario(json::array({listed(rect(1440.5, 0.1 + 0.2, 800.25, 600))})),
           display_reply("1440.5", "0.30000000000000004", "800.25", "600")},
          {"negative zero and huge values",
           list_scenario(json::array({listed(rect(-0.0, 1e21, 1e300, 120))})),
           display_reply("-0", "1000000000000000000000", "1" + std::string(300, '0'), "120")},
          {"only entries on other layers", list_scenario(other_layers), "", NOT_LISTED},
          {"only null entries", list_scenario(json::array({nullptr, nullptr})), "", NOT_LISTED},
          {"empty list", list_scenario(json::array()), "", NOT_LISTED},
          {"null list", list_scenario(nullptr), "", NO_VALUE},
          {"list not an array", list_scenario("windows"), "", NO_VALUE},
      });
  run_cases(cases);
}

// An identifier is reported when it has 1 to 128 bytes, made of ASCII letters, digits, '.', '-'
// and '_'. Anything else becomes null in the reply, and the run still succeeds with the same
// bounds.
TEST(ForegroundDisplay, AppIdentifier) {
  // Two bytes and 126 more make exactly 128, the longest accepted; the case with "c" added has 129
  // and gives null.
  const std::string valid_128 = "a." + std::string(126, 'b');
  const struct {
    std::string name;
    // Bytes that are not UTF-8 are given as hex digits in an object, because the JSON library
    // throws when it has to write such a string to the scenario file.
    json bundle_id;
    // The JSON text as it stands in the reply, so a string carries its quotes and null has none.
    std::string app;
  } app_cases[] = {
      {"letters, digits, '.', '-', '_'", "a.b-c_D9", "\"a.b-c_D9\""},
      {"128 bytes", valid_128, "\"" + valid_128 + "\""},
      {"129 bytes", valid_128 + "c", "null"},
      {"a blank", "com.example notes", "null"},
      {"a slash", "com.example/notes", "null"},
      {"a colon", "com.example:notes", "null"},
      {"a quote", "com.example\"notes", "null"},
      {"a non-ASCII letter", "com.ex\xC3\xA4mple", "null"},
      {"bytes that are not UTF-8", {{"bytes", "636f6dff"}}, "null"},
      {"empty", "", "null"},
      {"none", nullptr, "null"},
  };
  std::vector<DisplayCase> cases;
  for (const auto& c : app_cases) {
    json scenario = list_scenario(LISTED_FOR_FALLBACK);
    // Assigned in place, so the other members of notes stay as they are and a null identifier
    // reaches the file as null.
    scenario["apps"]["notes"]["bundleId"] = c.bundle_id;
    cases.push_back({c.name, scenario, display_reply("300", "200", "800", "600", c.app), ""});
  }
  run_cases(cases);
}

// The program asks twice which application is in front, before and after it finds the window, and
// the array under frontmost gives the answers in turn. A different application at the second query
// discards bounds that were already found; no application at all has its own error. An application
// named there must exist in the scenario, or the load itself fails.
TEST(ForegroundDisplay, FrontmostApplication) {
  const json list = LISTED_FOR_FALLBACK;
  // In the case of the failed list the second answer would be "other", yet the error is
  // NOT_LISTED: the list's failure ends the run before the re-check. In the last case the third
  // answer must not change the reply, so the identifier has to come from the application already
  // checked.
  run_cases({
      {"no frontmost application", with(list_scenario(list), {{"frontmost", json::array()}}), "",
       NO_FRONTMOST_APP},
      {"pid 0", with(list_scenario(list), {{"apps", {{"notes", {{"pid", 0}}}}}}), "",
       NO_FRONTMOST_APP},
      {"another application in front at the second query",
       with(list_scenario(list), {{"frontmost", {"notes", "other"}}}), "", FRONTMOST_CHANGED},
      {"no application in front at the second query",
       with(list_scenario(list), {{"frontmost", {"notes", nullptr}}}), "", NO_FRONTMOST_APP},
      {"a failed list is reported before the second query",
       with(list_scenario(json::array()), {{"frontmost", {"notes", "other"}}}), "", NOT_LISTED},
      {"the identifier is the checked application's, though another comes to the front after",
       with(list_scenario(list), {{"frontmost", {"notes", "notes", "other"}}}), LIST_REPLY},
  });
}

// Fixes the order and number of the system requests, which a correct reply alone would not show.
TEST(ForegroundDisplay, RequestsAsMade) {
  // Calls with other prefixes are left out of the comparison, so changes in object creation or in
  // the queries for the front application do not break this test.
  const std::vector<std::string> prefixes = {"AXUIElement", "AXValueGetValue", "CGWindowList",
                                             "CGRect"};
  // Four different numbers, on a window far below the list's minimum, so only the accessibility
  // route can use it.
  const Outcome ax =
      run({.args = {"foreground-display"},
           .scenario = ax_scenario(focused("w"), {{"w", window_element(1, 2, 3, 4)}})});
  // The time limit of an element is set before its first attribute is asked for, on the
  // application and again on the window. Both attributes are fetched before either is unpacked.
  // Neither AXMainWindow nor the window list appears, since the focused window was enough.
  const std::vector<std::string> ax_calls = {
      "AXUIElementCreateSystemWide -> systemWide",
      "AXUIElementSetMessagingTimeout systemWide 1 -> 0",
      "AXUIElementCreateApplication 4242 -> notes",
      "AXUIElementSetMessagingTimeout notes 0.2 -> 0",
      "AXUIElementCopyAttributeValue notes AXFocusedWindow -> 0",
      "AXUIElementSetMessagingTimeout w 0.2 -> 0",
      "AXUIElementCopyAttributeValue w AXPosition -> 0",
      "AXUIElementCopyAttributeValue w AXSize -> 0",
      "AXValueGetValue 1 -> 1",
      "AXValueGetValue 2 -> 1",
  };
  EXPECT_EQ(calls_starting(ax, prefixes), ax_calls);

  // The list is asked once, for on-screen windows without desktop elements, and visited only up
  // to the first qualifying entry.
  const json two = json::array(
      {listed(rect(0, 0, 100, 100)), listed(rect(0, 0, 200, 200)), listed(rect(0, 0, 300, 300))});
  // The 100 by 100 entry is too small and the 200 by 200 one is taken, so the 300 by 300 entry
  // must stay untouched.
  const Outcome list = run({.args = {"foreground-display"}, .scenario = list_scenario(two)});
  // The list comes last, after both window attributes have failed. It returns 3 entries but only
  // two rectangles are converted, one for the skipped entry and one for the taken one; a third
  // conversion would mean that the search went on after its match.
  const std::vector<std::string> list_calls = {
      "AXUIElementCreateSystemWide -> systemWide",
      "AXUIElementSetMessagingTimeout systemWide 1 -> 0",
      "AXUIElementCreateApplication 4242 -> notes",
      "AXUIElementSetMessagingTimeout notes 0.2 -> 0",
      "AXUIElementCopyAttributeValue notes AXFocusedWindow -> -25205",
      "AXUIElementCopyAttributeValue notes AXMainWindow -> -25205",
      "CGWindowListCopyWindowInfo 17 0 -> 3",
      "CGRectMakeWithDictionaryRepresentation -> 1",
      "CGRectMakeWithDictionaryRepresentation -> 1",
  };
  EXPECT_EQ(calls_starting(list, prefixes), list_calls);
  // Ties the calls to the result: the second conversion is the one that gave the reply.
  EXPECT_EQ(list.out, display_reply("0", "0", "200", "200"));
}

}  // namespace
}  // namespace kivo_test
