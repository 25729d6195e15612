// The parent's round trip across processes on one scenario file, and the focus retries as the
// report's calls show them.
#include <gtest/gtest.h>

#include <chrono>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Runs one command on the scenario file at `path`, which the run writes back.
Outcome run_on_file(const std::string& path, const std::vector<std::string>& args,
                    const std::string& input = "") {
  // The file is the only state that passes from one run to the next: each process starts from what
  // the previous one wrote back.
  Child child(args, {{"KIVO_SIM_DESKTOP", path}});
  child.write_stdin(input);
  return child.finish();
}

// For successful replies only: a failure has no "text", and converting the missing member to a
// string throws.
std::string captured_text(const Outcome& outcome) {
  return json::parse(outcome.out)["text"].get<std::string>();
}

// Four processes share one file: capture, replace, capture again, then the same replacement once
// more.
TEST(AxRoundTrip, SelectionThenFullText) {
  const struct {
    std::string name;
    json text;
    // Expected from the first capture and then handed to ax-replace, as a caller would do.
    std::string kind;
    std::string replacement;
    std::string first, second;  // the captures before and after
    // Full text in both rows: replacing a selection leaves it empty, and an empty one is not
    // captured as a selection.
    std::string second_kind;
  } cases[] = {
      {"selection",
       {{"value", "Hello, world"}, {"selection", {7, 5}}},
       "selection",
       "there \U0001F600",
       "world",
       "Hello, there \U0001F600",
       "full-text"},
      {"full-text",
       {{"value", "\u4F60\u597D\n"}},
       "full-text",
       "Bye",
       "\u4F60\u597D\n",
       "Bye",
       "full-text"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("desktop.json");
    write_file(path, field_scenario(c.text).dump());

    const Outcome before = run_on_file(path, {"ax-capture"});
    // Stops here on failure, because the next steps parse this reply and feed its text back.
    ASSERT_EQ(before.status, 0) << c.name;
    const json first = json::parse(before.out);
    EXPECT_EQ(first["kind"], c.kind) << c.name;
    EXPECT_EQ(captured_text(before), c.first) << c.name;

    // The captured text goes back byte for byte. In the second row its final newline has to
    // survive the JSON reply, or the guard would refuse the write.
    const Outcome replace =
        run_on_file(path, {"ax-replace", "--kind=" + c.kind},
                    captured_text(before) + std::string(1, '\0') + c.replacement);
    EXPECT_EQ(replace.out, replaced(c.second)) << c.name;

    const Outcome after = run_on_file(path, {"ax-capture"});
    EXPECT_EQ(json::parse(after.out)["kind"], c.second_kind) << c.name;
    EXPECT_EQ(captured_text(after), c.second) << c.name;

    // The same expected text again no longer matches: the guard refuses a second write.
    const Outcome again = run_on_file(path, {"ax-replace", "--kind=" + c.kind},
                                      c.first + std::string(1, '\0') + c.replacement);
    // In the first row "world" now meets an empty selection; in the second the old text meets
    // "Bye".
    EXPECT_EQ(again.out, failure("the original text changed before writeback")) << c.name;
  }
}

// Keeps the calls that matter to the retries, in their order, so reads of other attributes do not
// disturb the expected lists.
std::vector<std::string> focus_calls(const Outcome& outcome) {
  return calls_where(outcome, [](const std::string& call) {
    return call.starts_with("frontmostApplication") || call.starts_with("CFRunLoopRunInMode") ||
           call.find("AXFocusedUIElement") != std::string::npos;
  });
}

const std::string FRONT_NOTES = "frontmostApplication -> notes";
const std::string FRONT_OTHER = "frontmostApplication -> other";
// Before every query the run loop is turned until it has nothing pending: the turn that finds
// nothing, after the one that handles the workspace's change of application when one waits.
const std::string TURN = "CFRunLoopRunInMode kCFRunLoopDefaultMode 0 1 -> 3";
const std::string CHANGE_HANDLED = "CFRunLoopRunInMode kCFRunLoopDefaultMode 0 1 -> 4";
// The answer while no focus is reported; it leads to another read until the six are used up.
const std::string NO_FOCUS_YET = "AXUIElementCopyAttributeValue notes AXFocusedUIElement -> -25212";
const std::string FOCUS_FOUND = "AXUIElementCopyAttributeValue notes AXFocusedUIElement -> 0";

TEST(AxFocusRetries, SixReadsFiftyMillisecondsApartThenGivesUp) {
  json scenario = hello_world_selected();
  scenario["apps"]["notes"]["focusedElement"] = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.out, failure_with_bundle(NO_FOCUSED_ELEMENT));
  // The application in front is determined once before the first focus read.
  std::vector<std::string> expected = {TURN, FRONT_NOTES};
  for (int read = 0; read < 6; ++read) {
    expected.push_back(TURN);
    expected.push_back(FRONT_NOTES);  // the re-check before every read
    expected.push_back(NO_FOCUS_YET);
  }
  expected.push_back(TURN);
  expected.push_back(FRONT_NOTES);  // the bundle identifier of the reply
  EXPECT_EQ(focus_calls(outcome), expected);
  // Six reads have five pauses between them, so at least 250 ms. There is no upper bound, since
  // starting the process counts too.
  EXPECT_GE(elapsed, std::chrono::milliseconds(5 * 50));
}

TEST(AxFocusRetries, FocusReportedOnTheThirdReadAfterTwoSleeps) {
  json scenario = hello_world_selected();
  // The first two focus reads fail and the third succeeds.
  scenario["apps"]["notes"]["focusFailReads"] = 2;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.out, captured("selection", "world"));
  // One pair to find the application, three reads of three calls each, and a last look at the
  // front: 2 + 9 + 2 = 13 calls.
  const std::vector<std::string> expected = {
      TURN,         FRONT_NOTES, TURN,        FRONT_NOTES, NO_FOCUS_YET, TURN,       FRONT_NOTES,
      NO_FOCUS_YET, TURN,        FRONT_NOTES, FOCUS_FOUND, TURN,         FRONT_NOTES};
  EXPECT_EQ(focus_calls(outcome), expected);
  // No pause follows the successful read, which leaves two of 50 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 50));
}

TEST(AxFocusRetries, AnotherApplicationInFrontEndsTheRetriesAtTheNextRead) {
  json scenario = hello_world_selected();
  scenario["apps"]["notes"]["focusedElement"] = nullptr;
  // Each query takes the next entry and the last one stays. The first query finds the application,
  // two more precede failed reads, and the fourth sees "other", so no third read is made.
  scenario["frontmost"] = {"notes", "notes", "notes", "other"};
  const Outcome outcome = run({.args = {"ax-capture"}, .scenario = scenario});
  // The bundle identifier is looked up after the change, so the reply names the application now in
  // front.
  EXPECT_EQ(outcome.out, failure_with_bundle(FOCUS_CHANGED, "com.example.other"));
  // A change is handled before the second, third and fourth queries, even where "notes" follows
  // "notes". The fifth has no new entry to move to, so a single empty turn precedes it.
  const std::vector<std::string> expected = {TURN,        FRONT_NOTES,  CHANGE_HANDLED, TURN,
                                             FRONT_NOTES, NO_FOCUS_YET, CHANGE_HANDLED, TURN,
                                             FRONT_NOTES, NO_FOCUS_YET, CHANGE_HANDLED, TURN,
                                             FRONT_OTHER, TURN,         FRONT_OTHER};
  EXPECT_EQ(focus_calls(outcome), expected);
  EXPECT_TRUE(released_everything(outcome.report));
}

}  // namespace
}  // namespace kivo_test
