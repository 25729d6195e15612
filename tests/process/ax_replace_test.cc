// ax-replace on scenario files: the kind rule, the payload, the guard and the single write.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// The first NUL byte divides the two texts. It is added as a counted string because a "\0" literal
// would append nothing. For "world" and "there" the result is 11 bytes.
std::string payload(const std::string& expected, const std::string& replacement) {
  return expected + std::string(1, '\0') + replacement;
}

// One run of the command with its whole standard output and the state it must leave in the field.
struct ReplaceCase {
  std::string name;
  json scenario;
  std::vector<std::string> args;
  // The raw bytes of standard input, not always made by payload(): the malformed rows have no NUL
  // byte.
  std::string input;
  std::string out;
  json field_after;  // the text model written back
};

TEST(AxReplace, GuardKindAndWrite) {
  const json hello = {{"value", "Hello, world"}, {"selection", {7, 5}}};
  const json untouched = hello;
  const ReplaceCase cases[] = {
      {"selection",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       payload("world", "there"),
       replaced("Hello, there"),
       {{"value", "Hello, there"}, {"selection", {12, 0}}}},
      {"prefix written twice",
       field_scenario(hello),
       {"ax-replace", "--kind=--kind=selection"},
       payload("world", "there"),
       replaced("Hello, there"),
       {{"value", "Hello, there"}, {"selection", {12, 0}}}},
      {"bare word",
       field_scenario(hello),
       {"ax-replace", "selection", "x"},
       payload("world", "there"),
       replaced("Hello, there"),
       {{"value", "Hello, there"}, {"selection", {12, 0}}}},
      {"full-text",
       field_scenario(hello),
       {"ax-replace", "--kind=full-text"},
       payload("Hello, world", "Bye"),
       replaced("Bye"),
       {{"value", "Bye"}, {"selection", {3, 0}}}},
      {"capitalised kind is the whole text",
       field_scenario(hello),
       {"ax-replace", "--kind=Selection"},
       payload("world", "there"),
       failure("the original text changed before writeback"),
       untouched},
      {"missing kind is the whole text",
       field_scenario(hello),
       {"ax-replace"},
       payload("Hello, world", "x"),
       replaced("x"),
       {{"value", "x"}, {"selection", {1, 0}}}},
      {"empty kind is the whole text",
       field_scenario(hello),
       {"ax-replace", "--kind="},
       payload("Hello, world", "x"),
       replaced("x"),
       {{"value", "x"}, {"selection", {1, 0}}}},
      {"changed selection",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       payload("World", "there"),
       failure("the original text changed before writeback"),
       untouched},
      {"trailing white space differs",
       field_scenario(hello),
       {"ax-replace", "--kind=full-text"},
       payload("Hello, world ", "x"),
       failure("the original text changed before writeback"),
       untouched},
      {"decomposed accent differs",
       field_scenario({{"value", "caf\u00E9"}}),
       {"ax-replace", "--kind=full-text"},
       payload("cafe\u0301", "x"),
       failure("the original text changed before writeback"),
       {{"value", "caf\u00E9"}}},
      {"empty expected text inserts at an empty selection",
       field_scenario({{"value", "ac"}, {"selection", {1, 0}}}),
       {"ax-replace", "--kind=selection"},
       payload("", "b"),
       replaced("abc"),
       {{"value", "abc"}, {"selection", {2, 0}}}},
      {"empty expected text needs an empty selection",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       payload("", "b"),
       failure("the original text changed before writeback"),
       untouched},
      {"empty expected text needs an empty field",
       field_scenario(hello),
       {"ax-replace", "--kind=full-text"},
       payload("", "b"),
       failure("the original text changed before writeback"),
       untouched},
      {"empty replacement",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       payload("world", ""),
       replaced("Hello, "),
       {{"value", "Hello, "}, {"selection", {7, 0}}}},
      {"later NUL bytes belong to the replacement",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       payload("world", std::string("a\0b\0", 4)),
       replaced(std::string("Hello, a\0b\0", 11)),
       {{"value", std::string("Hello, a\0b\0", 11)}, {"selection", {11, 0}}}},
      {"emoji round trip",
       field_scenario({{"value", "\U0001F600"}}),
       {"ax-replace", "--kind=full-text"},
       payload("\U0001F600", "\U0001F601x"),
       replaced("\U0001F601x"),
       {{"value", "\U0001F601x"}}},
      {"read-only selection",
       field_scenario({{"value", "ab"}, {"selection", {0, 1}}, {"selectionSettable", false}}),
       {"ax-replace", "--kind=selection"},
       payload("a", "z"),
       failure(WRITE_REJECTED),
       {{"value", "ab"}, {"selection", {0, 1}}, {"selectionSettable", false}}},
      {"no selection to compare",
       field_scenario({{"value", "ab"}}),
       {"ax-replace", "--kind=selection"},
       payload("", "z"),
       failure(READ_FAILED),
       {{"value", "ab"}}},
      {"target holds a lone surrogate",
       field_scenario({{"value", {{"utf16", {0xD800}}}}}),
       {"ax-replace", "--kind=full-text"},
       payload("", "z"),
       failure(BAD_ENCODING),
       {{"value", {{"utf16", {0xD800}}}}}},
      {"no NUL byte",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       "world",
       failure("malformed replacement payload"),
       untouched},
      {"empty payload",
       field_scenario(hello),
       {"ax-replace", "--kind=selection"},
       "",
       failure("malformed replacement payload"),
       untouched},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = c.args, .scenario = c.scenario, .input = c.input});
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_TRUE(exited_cleanly(outcome)) << c.name;
    EXPECT_EQ(field_after(outcome), c.field_after) << c.name;
  }
}

// The replies are built with failure(), which has no "bundleId" member, whereas ax-capture names
// the application for the same reasons.
TEST(AxReplace, FailuresFindingTheFieldNeverCarryABundleIdentifier) {
  const struct {
    std::string name;
    // Merged into the base scenario: objects are merged member by member, arrays are replaced
    // whole and null removes a member, so the null "focusedElement" leaves notes without one.
    json patch;
    std::string input;
    std::string reason;
  } cases[] = {
      {"not trusted, checked before the payload",
       {{"permissions", {{"accessibility", false}}}},
       "world",
       "accessibility not granted"},
      {"no frontmost application",
       {{"frontmost", json::array()}},
       payload("world", "x"),
       NO_FRONTMOST_APP},
      {"another application came to the front",
       {{"frontmost", {"notes", "other"}}},
       payload("world", "x"),
       FOCUS_CHANGED},
      {"no focused element",
       {{"apps", {{"notes", {{"focusedElement", nullptr}}}}}},
       payload("world", "x"),
       NO_FOCUSED_ELEMENT},
      {"a focused value that is no element",
       {{"apps", {{"notes", {{"attributes", {{"AXFocusedUIElement", {{"number", 1}}}}}}}}}},
       payload("world", "x"),
       NO_FOCUSED_ELEMENT},
  };
  // The first row also shows the order of checks: its input lacks the NUL byte, yet the reply is
  // about the permission and not about a malformed payload.
  for (const auto& c : cases) {
    // A fresh copy for each row, since merge_patch changes the scenario in place.
    json scenario = hello_world_selected();
    scenario.merge_patch(c.patch);
    const Outcome outcome =
        run({.args = {"ax-replace", "--kind=selection"}, .scenario = scenario, .input = c.input});
    EXPECT_EQ(outcome.out, failure(c.reason)) << c.name;
    // None of the patches touches the field's text, so the unpatched scenario serves as the
    // expected state.
    EXPECT_EQ(field_after(outcome), hello_world_selected()["elements"]["field"]["text"]) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

// Bad bytes are no refusal with a JSON reply but an error of the command itself: text on standard
// error, nothing on standard output and status 1.
TEST(AxReplace, InvalidUtf8InputIsACommandErrorBeforeAnythingElse) {
  json scenario = hello_world_selected();
  // Access is denied as well, so the order can be seen: if the permission were checked first, the
  // run would answer with a JSON reply and status 0.
  scenario["permissions"] = {{"accessibility", false}};
  // A byte that UTF-8 never uses, placed after the NUL so that the replacement is shown to be
  // checked too; an overlong form of "/"; and the surrogate U+D800 encoded as three bytes.
  for (const std::string& input :
       {std::string("world\0\xFF", 7), std::string("\xC0\xAF"), std::string("\xED\xA0\x80")}) {
    const Outcome outcome =
        run({.args = {"ax-replace", "--kind=selection"}, .scenario = scenario, .input = input});
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "stream did not contain valid UTF-8\n");
    EXPECT_EQ(outcome.status, 1);
    // An empty call list shows that the input is rejected before the platform is asked anything.
    EXPECT_EQ(outcome.report["calls"], json::array());
  }
}

TEST(AxReplace, AReadErrorIsTheSystemsDescriptionWithItsNumber) {
  // A directory as standard input: opening succeeds, reading fails with EISDIR.
  TempDir dir;
  const std::string err = dir.file("err");
  // Both simulation variables are removed from the environment, so the run depends on neither a
  // scenario nor a report. The quotes keep paths with spaces whole.
  const std::string command = "env -u KIVO_SIM_DESKTOP -u KIVO_SIM_REPORT '" + kivo_native_path() +
                              "' ax-replace < / > /dev/null 2> '" + err + "'";
  // The result is a wait status and not an exit code, so it has to be tested with WIFEXITED before
  // WEXITSTATUS means anything.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(err), os_error_line(EISDIR));
}

// By the time the read-back fails the field has changed, so the reply must still be a success; a
// failure would tell the caller that nothing was written.
TEST(AxReplace, AReplacementTooLongToReadBackIsWrittenWithAnEmptyTextAfter) {
  const std::string long_text(2'000'001, 'a');
  const Outcome outcome = run({.args = {"ax-replace", "--kind=full-text"},
                               .scenario = field_scenario({{"value", "x"}}),
                               .input = payload("x", long_text)});
  EXPECT_EQ(outcome.out, replaced(""));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two million characters.
  EXPECT_TRUE(field_after(outcome)["value"] == long_text);
  EXPECT_TRUE(released_everything(outcome.report));
}

// Fixes the order that the guard relies on: the selected text is read and compared before the
// single write, and the whole value is read after it.
TEST(AxReplace, WritesOnceAndReadsTheWholeValueBack) {
  const Outcome outcome = run({.args = {"ax-replace", "--kind=selection"},
                               .scenario = hello_world_selected(),
                               .input = payload("world", "there")});
  // This field has neither subrole nor role. Those two error answers let the run go on, unlike the
  // faults injected into the same two reads in ax_faults_test.cc, which end it.
  const std::vector<std::string> expected = {
      "AXUIElementCopyAttributeValue field AXSubrole -> -25205",
      "AXUIElementCopyAttributeValue field AXRole -> -25205",
      "AXUIElementCopyAttributeValue field AXSelectedText -> 0",
      "AXUIElementSetAttributeValue field AXSelectedText -> 0",
      "AXUIElementCopyAttributeValue field AXValue -> 0",
  };
  // The full list is compared in order, so a second write or an extra read of the field fails the
  // test.
  EXPECT_EQ(calls_on(outcome, "field"), expected);
}

}  // namespace
}  // namespace kivo_test
