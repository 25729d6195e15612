// ax-capture on scenario files: every reply shape and reason, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// One row of the table in RepliesAndReasons. The scenario is what the command runs against, and
// the name is attached to every expectation so that a failing row can be told from its neighbours.
struct CaptureCase {
  std::string name;
  json scenario;
  // The whole of standard output, not a part to search for, so an extra byte before or after the
  // reply fails the row.
  std::string out;
};

TEST(AxCapture, RepliesAndReasons) {
  const json selected = hello_world_selected();
  const std::string two_million(2'000'000, 'a');
  const CaptureCase cases[] = {
      {"selection", selected, captured("selection", "world")},
      {"single space selection", field_scenario({{"value", "a b"}, {"selection", {1, 1}}}),
       captured("selection", " ")},
      {"read-only selection, settable value",
       field_scenario(
           {{"value", "Hello, world"}, {"selection", {7, 5}}, {"selectionSettable", false}}),
       failure_with_bundle("selection is read-only")},
      {"no selection", field_scenario({{"value", "Hello, world"}}),
       captured("full-text", "Hello, world")},
      {"empty selection", field_scenario({{"value", "Hello, world"}, {"selection", {3, 0}}}),
       captured("full-text", "Hello, world")},
      {"oversized selection falls through to the value",
       field_scenario({{"value", "abc"}},
                      {{"AXSelectedText", {{"repeat", {"a", 2'000'001}}, {"settable", true}}}}),
       captured("full-text", "abc")},
      {"unreadable selection falls through",
       field_scenario({{"value", "abc"}}, {{"AXSelectedText", {{"error", -25200}}}}),
       captured("full-text", "abc")},
      {"white space only, ideographic space included",
       field_scenario({{"value", " \t\r\n\u3000\u00A0"}}),
       failure_with_bundle("focused text is empty")},
      {"empty field", field_scenario({{"value", ""}}),
       failure_with_bundle("focused text is empty")},
      {"one letter between spaces is kept untrimmed", field_scenario({{"value", " \u3000a\n "}}),
       captured("full-text", " \u3000a\n ")},
      {"read-only field", field_scenario({{"value", "text"}, {"valueSettable", false}}),
       failure_with_bundle("field is read-only")},
      {"value is a number", field_scenario(nullptr, {{"AXValue", {{"number", 3}}}}),
       failure_with_bundle(NOT_TEXT)},
      {"value is a boolean", field_scenario(nullptr, {{"AXValue", {{"boolean", true}}}}),
       failure_with_bundle(NOT_TEXT)},
      {"value is an element", field_scenario(nullptr, {{"AXValue", {{"element", "field"}}}}),
       failure_with_bundle(NOT_TEXT)},
      {"value is null", field_scenario(nullptr, {{"AXValue", {{"null", true}}}}),
       failure_with_bundle(NO_VALUE)},
      {"no value at all", field_scenario(nullptr), failure_with_bundle(READ_FAILED)},
      {"value read error", field_scenario(nullptr, {{"AXValue", {{"error", -25212}}}}),
       failure_with_bundle(READ_FAILED)},
      {"2,000,000 units", field_scenario({{"value", {{"repeat", {"a", 2'000'000}}}}}),
       captured("full-text", two_million)},
      {"2,000,001 units", field_scenario({{"value", {{"repeat", {"a", 2'000'001}}}}}),
       failure_with_bundle(TOO_LONG)},
      {"lone high surrogate", field_scenario({{"value", {{"utf16", {97, 0xD800}}}}}),
       failure_with_bundle(BAD_ENCODING)},
      {"lone low surrogate", field_scenario({{"value", {{"utf16", {0xDC00, 97}}}}}),
       failure_with_bundle(BAD_ENCODING)},
      {"surrogate pair", field_scenario({{"value", {{"utf16", {0xD83D, 0xDE00}}}}}),
       captured("full-text", "\U0001F600")},
      {"line breaks stay on one reply line", field_scenario({{"value", "a\nb\r\n\"c\"\\"}}),
       captured("full-text", "a\nb\r\n\"c\"\\")},
      {"not trusted", with(selected, {{"permissions", {{"accessibility", false}}}}),
       failure_with_bundle("accessibility not granted")},
      {"not trusted, no bundle identifier",
       with(selected, {{"permissions", {{"accessibility", false}}},
                       {"apps", {{"notes", {{"bundleId", nullptr}}}}}}),
       failure("accessibility not granted")},
      {"bundle identifier that is not UTF-8",
       with(selected, {{"permissions", {{"accessibility", false}}},
                       {"apps", {{"notes", {{"bundleId", {{"bytes", "636fff2ee282"}}}}}}}}),
       failure_with_bundle("accessibility not granted", "co\uFFFD.\uFFFD")},
      {"no frontmost application", with(selected, {{"frontmost", json::array()}}),
       failure(NO_FRONTMOST_APP)},
      {"pid 0 keeps its bundle identifier", with(selected, {{"apps", {{"notes", {{"pid", 0}}}}}}),
       failure_with_bundle(NO_FRONTMOST_APP)},
      {"negative pid", with(selected, {{"apps", {{"notes", {{"pid", -4}}}}}}),
       failure_with_bundle(NO_FRONTMOST_APP)},
      {"no application element", with(selected, {{"apps", {{"notes", {{"createFails", true}}}}}}),
       failure_with_bundle(NO_VALUE)},
      {"another application came to the front", with(selected, {{"frontmost", {"notes", "other"}}}),
       failure_with_bundle(FOCUS_CHANGED, "com.example.other")},
      {"focused value is a string",
       with(selected,
            {{"apps",
              {{"notes",
                {{"attributes", {{"AXFocusedUIElement", {{"string", "not an element"}}}}}}}}}}),
       failure_with_bundle(NO_FOCUSED_ELEMENT)},
      {"focused value is a number",
       with(selected,
            {{"apps", {{"notes", {{"attributes", {{"AXFocusedUIElement", {{"number", 3}}}}}}}}}}),
       failure_with_bundle(NO_FOCUSED_ELEMENT)},
      {"focused value is a boolean",
       with(selected,
            {{"apps",
              {{"notes", {{"attributes", {{"AXFocusedUIElement", {{"boolean", true}}}}}}}}}}),
       failure_with_bundle(NO_FOCUSED_ELEMENT)},
      {"the application vanished after the focus was found",
       with(selected, {{"frontmost", {"notes", "notes", nullptr}}}),
       captured("selection", "world", 0)},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = {"ax-capture", "ignored"}, .scenario = c.scenario});
    if (outcome.out.size() < 1000) {
      EXPECT_EQ(outcome.out, c.out) << c.name;
    } else {
      EXPECT_TRUE(outcome.out == c.out) << c.name;
    }
    EXPECT_TRUE(exited_cleanly(outcome)) << c.name;
  }
}

// Reading the attribute succeeds here, but what comes back is a string. The test shows that the
// type of the value decides, not the result code alone, and that a wrong type leads to further
// reads before the command gives up.
TEST(AxCapture, AFocusedValueThatIsNoElementIsReadAgainLikeAFailedRead) {
  // The string spells the same word that other rows use to refer to the real element, so accepting
  // it by its content instead of its type would show up here.
  const json scenario = with(
      hello_world_selected(),
      {{"apps", {{"notes", {{"attributes", {{"AXFocusedUIElement", {{"string", "field"}}}}}}}}}});
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  EXPECT_EQ(outcome.out, failure_with_bundle(NO_FOCUSED_ELEMENT));
  const json& calls = outcome.report["calls"];
  // Counts entries equal to this whole text, so a read that ended with another result code is left
  // out. Six is one first read and five repeats; a change to the number of attempts has to be made
  // here too.
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "AXUIElementCopyAttributeValue notes AXFocusedUIElement -> 0"),
            6);
  // A Core Foundation function with Copy in its name hands its caller a reference to release. That
  // holds for each of the six rejected strings as well, so a leak on the retry path fails here.
  EXPECT_TRUE(released_everything(outcome.report));
}

// The table checks the reply to this change of application; this test checks the calls, since the
// right reply could also be given after a needless read.
TEST(AxCapture, FocusChangeBeforeTheFirstReadNeverAsksForTheFocusedElement) {
  const json scenario = with(hello_world_selected(), {{"frontmost", {"notes", "other"}}});
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  for (const auto& call : outcome.report["calls"]) {
    // Searches the whole entry, because the attribute's name comes after the function and the
    // application in the recorded text.
    EXPECT_EQ(call.get<std::string>().find("AXFocusedUIElement"), std::string::npos) << call;
  }
}

TEST(AxCapture, NoFrontmostApplicationMakesNoAccessibilityCall) {
  // A list holding one null, unlike the empty list in the table's row for the same reason.
  const json scenario = with(hello_world_selected(), {{"frontmost", {nullptr}}});
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  for (const auto& call : outcome.report["calls"]) {
    // With position 0, rfind looks at the start of the entry only. "AXUIElementSetMessagingTimeout
    // notes 1 -> 0" would give 0 and fail, while an entry such as one for AXIsProcessTrusted is
    // allowed.
    EXPECT_EQ(call.get<std::string>().rfind("AXUIElement", 0), std::string::npos) << call;
  }
}

TEST(AxCapture, SwitchesAccessibilityOnAndLeavesItOn) {
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = hello_world_selected()});
  // Compared with the application's whole attribute object as it stands after the run, so a switch
  // set back to false, or an additional attribute left behind, fails too.
  const json expected = {{"AXEnhancedUserInterface", {{"boolean", true}, {"settable", true}}},
                         {"AXManualAccessibility", {{"boolean", true}, {"settable", true}}}};
  EXPECT_EQ(outcome.scenario["apps"]["notes"]["attributes"], expected);
  const json& calls = outcome.report["calls"];
  // The entry has to match in full: the timeout set on the application's element, with the value 1
  // and a result of 0.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "AXUIElementSetMessagingTimeout notes 1 -> 0"),
            calls.end());
  // Capturing reads only: the field is written back exactly as it was.
  EXPECT_EQ(outcome.scenario["elements"], hello_world_selected()["elements"]);
}

}  // namespace
}  // namespace kivo_test
