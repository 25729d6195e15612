// The command line, the fixed replies and the exit path, byte for byte.
#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"

namespace kivo_test {
namespace {

// The whole of standard error for a run whose first argument is missing or is no known command,
// line feed included. The words listed are not all that the helper accepts: the tests below also
// run inspect-focus, compat-capture and permissions with success.
const std::string USAGE =
    "usage: kivo-native capture|focus|health|replace|watch-shortcut|foreground-display\n";
// KIVO_VERSION: the project's version, as the build gives it to the helper too.
const std::string HEALTH =
    R"({"ok":true,"protocol":1,"version":")" KIVO_VERSION R"(","platform":"macos"})"
    "\n";

// One invocation and what it must leave behind. The arguments follow the program path, and both
// texts are compared whole, so an expected text carries its own line feed.
struct CommandCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The first argument alone picks the command and must match to the byte: "Health" and "health "
// get the usage text, "nope" is refused although "health" follows it, and "health" ignores
// whatever comes after. An argument that is not UTF-8, here the single byte FF, gets a message of
// its own instead of the usage text.
TEST(FrontEnd, CommandTable) {
  const CommandCase cases[] = {
      {{}, "", USAGE, 1},
      {{""}, "", USAGE, 1},
      {{"Health"}, "", USAGE, 1},
      {{"health "}, "", USAGE, 1},
      {{"--help"}, "", USAGE, 1},
      {{"nope", "health"}, "", USAGE, 1},
      {{"health"}, HEALTH, "", 0},
      {{"health", "extra", "--x"}, HEALTH, "", 0},
      {{"inspect-focus"}, "", "", 0},
      {{"inspect-text-ranges"}, "", "", 0},
      {{"compat-capture"}, "", "", 0},
      {{"compat-replace", "x"}, "", "", 0},
      {{"capture"}, "", "capture is only available on Windows\n", 1},
      {{"focus"}, "", "focus is only available on Windows\n", 1},
      {{"replace"}, "", "replace is only available on Windows\n", 1},
      {{"replace-checked"}, "", "replace is only available on Windows\n", 1},
      {{"\xFF"}, "", "command-line argument is not valid UTF-8\n", 1},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = c.args});
    // The first row has no arguments, so args[0] would read past the end of an empty vector.
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(outcome.out, c.out) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
    EXPECT_EQ(outcome.status, c.status) << shown;
    // Fatal, unlike the checks above, because the last check indexes the report and needs an
    // object there.
    ASSERT_TRUE(outcome.report.is_object()) << shown;
    EXPECT_TRUE(released_everything(outcome.report)) << shown;
    // None of these commands may reach the simulated desktop: a single logged platform call makes
    // the array non-empty and fails the row.
    EXPECT_EQ(outcome.report["calls"], nlohmann::json::array()) << shown;
  }
}

// Uses Child directly because run() would start reading at once. Nothing is read until the process
// has ended, so a helper that waited for its reader would still be running when the timeout
// passes.
TEST(FrontEnd, EndsBeforeTheParentReadsAReplyThatFitsThePipe) {
  // A parent may wait for the exit before it reads: the reply waits whole in the pipe.
  Child child({"health"}, {});
  ASSERT_TRUE(child.wait_for_exit(std::chrono::seconds(20)));
  // The bytes stay in the pipe after the writer has gone, so finish() can still collect the whole
  // reply here.
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, HEALTH);
  EXPECT_EQ(outcome.err, "");
}

// Each row breaks one rule of the scenario format, and the message has to name the member at
// fault. Status 2 keeps a broken scenario apart from a refused command, which ends with 1. In the
// selection row the value "ab" has 2 units, while a selection of 2 units from position 1 would end
// at 3.
TEST(Scenario, BrokenFilesStopTheRunWithStatusTwo) {
  const struct {
    // Raw text and not a JSON value, because a parsed object could hold neither the duplicate
    // members nor the unfinished "{".
    std::string bytes;
    std::string err;
  } cases[] = {
      {"{", "simulated desktop: not valid JSON\n"},
      {R"({"permision": {}})", "simulated desktop: unknown member permision\n"},
      {R"({"apps": {"a": {"pid": 1, "bundleID": "x"}}})",
       "simulated desktop: unknown member bundleID\n"},
      {R"({"permissions": {"accessibility": 1}})",
       "simulated desktop: permissions.accessibility: expected a boolean\n"},
      {R"({"frontmost": ["ghost"]})", "simulated desktop: frontmost: no application ghost\n"},
      {R"({"elements": {"f": {"text": {"value": "ab", "selection": [1, 2]}}}})",
       "simulated desktop: elements.f.text.selection: does not lie within the value\n"},
      {R"({"faults": {"CFRelease": [1]}})", "simulated desktop: faults: CFRelease cannot fail\n"},
      {R"({"apps": {}, "apps": {"a": {"pid": 1}}})", "simulated desktop: duplicate member apps\n"},
      {R"({"apps": {"a": {"pid": 1, "pid": 2}}})", "simulated desktop: duplicate member pid\n"},
      {R"({"elements": {"f": {"attributes": {"AXValue": {"string": "a", "string": "b"}}}}})",
       "simulated desktop: duplicate member string\n"},
      {R"({"apps": {"a": {"respondsAfterMs": -1}}})",
       "simulated desktop: apps.a.respondsAfterMs: expected 0 to 86400000\n"},
      {R"({"apps": {"a": {"respondsAfterMs": "slow"}}})",
       "simulated desktop: apps.a.respondsAfterMs: expected a number\n"},
      {R"({"apps": {"a": {"focusFailReads": -2}}})",
       "simulated desktop: apps.a.focusFailReads: expected 0 or more\n"},
      {R"({"apps": {"a": {"focusFailReads": 1.5}}})",
       "simulated desktop: apps.a.focusFailReads: expected an integer\n"},
      {R"({"apps": {"a": {"focusFailReads": "2"}}})",
       "simulated desktop: apps.a.focusFailReads: expected an integer\n"},
      {R"({"system": {"stampsPosterPID": true}})",
       "simulated desktop: unknown member stampsPosterPID\n"},
      {R"({"system": {"accessibilityNotification": "no"}})",
       "simulated desktop: system.accessibilityNotification: expected a boolean\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = {"health"}, .scenario_bytes = c.bytes});
    EXPECT_EQ(outcome.status, 2) << c.bytes;
    EXPECT_EQ(outcome.out, "") << c.bytes;
    EXPECT_EQ(outcome.err, c.err) << c.bytes;
    // The run stops before a report is written, so there is nothing to read back.
    EXPECT_TRUE(outcome.report.is_null()) << c.bytes;
  }
}

// `depth` repeats inside one another around the text "a", each once.
std::string nested_repeats(int depth) {
  // Depth 2 gives {"repeat":[{"repeat":["a",1]},1]}, and depth 0 just "a". With every count at 1
  // the expanded text stays one unit long, so only the depth can break a limit.
  std::string opening, closing;
  for (int i = 0; i < depth; ++i) {
    opening += R"({"repeat":[)";
    closing += ",1]}";
  }
  return opening + R"("a")" + closing;
}

// The value is pasted in as JSON text, so a plain string must bring its own quotes. Working on
// text also lets a row nest thousands of levels without building them as a JSON value first.
std::string field_value_scenario(const std::string& value) {
  return R"({"elements": {"f": {"text": {"value": )" + value + "}}}}";
}

// The path an error message names after going down count levels: a count of 2 adds
// ".repeat.repeat" to the start.
std::string repeats_path(const std::string& start, int count) {
  std::string path = start;
  for (int i = 0; i < count; ++i) path += ".repeat";
  return path;
}

// Limits checked before anything is expanded: such scenarios load or fail at once.
TEST(Scenario, TextValuesStayWithinTheirLimits) {
  const std::string value_path = "simulated desktop: elements.f.text.value";
  // The limit itself is allowed: "ab" 8000000 times is exactly 16000000 units and loads, while
  // 8000001 times is 16000002 and fails. In the nested row the inner repeat makes 2 x 4000 = 8000
  // units, which is fine alone, but 2001 of those make 16008000, so the outer repeat is named.
  // With two huge counts the inner one is already too long and is named instead; their product
  // would not fit in 64 bits.
  const std::string too_long = ": expands past 16000000 UTF-16 units\n";
  const struct {
    // Shown on failure in place of the text, which for 20,000 levels is over 300,000 bytes long.
    std::string name;
    std::string bytes;
    std::string err;  // empty: the scenario loads
  } cases[] = {
      {"an empty piece repeated without end",
       field_value_scenario(R"({"repeat": ["", 1000000000000000]})"), ""},
      {"empty code units repeated without end",
       field_value_scenario(R"({"repeat": [{"utf16": []}, 9223372036854775807]})"), ""},
      {"exactly the limit", field_value_scenario(R"({"repeat": ["ab", 8000000]})"), ""},
      {"one repeat past the limit", field_value_scenario(R"({"repeat": ["ab", 8000001]})"),
       value_path + ".repeat" + too_long},
      {"characters above U+FFFF count twice",
       field_value_scenario(R"({"repeat": ["\ud83d\ude00", 8000001]})"),
       value_path + ".repeat" + too_long},
      {"nested repeats past the limit together",
       field_value_scenario(R"({"repeat": [{"repeat": ["ab", 4000]}, 2001]})"),
       value_path + ".repeat" + too_long},
      {"a huge count of a huge count",
       field_value_scenario(
           R"({"repeat": [{"repeat": ["a", 9000000000000000000]}, 9000000000000000000]})"),
       value_path + ".repeat.repeat" + too_long},
      {"16 deep", field_value_scenario(nested_repeats(16)), ""},
      {"17 deep", field_value_scenario(nested_repeats(17)),
       repeats_path(value_path, 17) + ": nested more than 16 deep\n"},
      {"20,000 deep", field_value_scenario(nested_repeats(20'000)),
       repeats_path(value_path, 17) + ": nested more than 16 deep\n"},
      {"20,000 deep as an attribute",
       R"({"elements": {"f": {"attributes": {"AXValue": )" + nested_repeats(20'000) + "}}}}",
       repeats_path("simulated desktop: elements.f.attributes.AXValue", 17) +
           ": nested more than 16 deep\n"},
  };
  // The rows 17 and 20,000 deep expect the same path of 17 repeats: the descent has to stop at the
  // first level past the limit, however much deeper the text goes.
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = {"health"}, .scenario_bytes = c.bytes});
    EXPECT_EQ(outcome.status, c.err.empty() ? 0 : 2) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
  }
}

// The path goes in through the environment and no scenario is given, so run() writes no file and
// leaves KIVO_SIM_DESKTOP as set here.
TEST(Scenario, MissingFileStopsTheRun) {
  const Outcome outcome =
      run({.args = {"health"}, .env = {{"KIVO_SIM_DESKTOP", "/nonexistent/x"}}});
  EXPECT_EQ(outcome.status, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // whatever follows the path is left open.
  EXPECT_EQ(outcome.err.rfind("simulated desktop: cannot read /nonexistent/x", 0), 0u);
}

// Compares JSON values, not bytes, so layout and member order do not matter. The scenario leaves
// out inputMonitoring on purpose of the check: a default filled in on the way back would make the
// two differ.
TEST(Scenario, WrittenBackUnchangedWhenTheRunWroteNothing) {
  const nlohmann::json scenario = {{"permissions", {{"accessibility", false}}},
                                   {"frontmost", {"a"}},
                                   {"apps", {{"a", {{"pid", 7}}}}}};
  const Outcome outcome = run({.args = {"permissions"}, .scenario = scenario});
  EXPECT_EQ(outcome.scenario, scenario);
}

// Only the argument right after the command can ask for a request, and it must match exactly. Of
// two requests the first is made and the second ignored; an "x" in front, another letter case, a
// trailing space or the value as a separate argument means no request. None of these is an error:
// the statuses are still reported.
TEST(Permissions, ReportsTheScenarioAndMakesAtMostOneRequest) {
  const struct {
    std::vector<std::string> args;
    // Put into the scenario and expected back in the reply. Asking does not grant: the row that
    // requests accessibility while it is false still reports false.
    bool accessibility, input_monitoring;
    // The requests the report must list, in order; an empty array when none may be made.
    nlohmann::json prompts;
    std::string out;
  } cases[] = {
      {{"permissions"},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions"},
       false,
       false,
       nlohmann::json::array(),
       R"({"accessibility":false,"inputMonitoring":false})"},
      {{"permissions", "--request=accessibility"},
       false,
       true,
       {"accessibility"},
       R"({"accessibility":false,"inputMonitoring":true})"},
      {{"permissions", "--request=inputMonitoring"},
       true,
       false,
       {"inputMonitoring"},
       R"({"accessibility":true,"inputMonitoring":false})"},
      {{"permissions", "--request=inputMonitoring", "--request=accessibility"},
       true,
       true,
       {"inputMonitoring"},
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions", "--Request=accessibility"},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions", "--request=accessibility "},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions", "--request=accessibility=x"},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions", "--request", "accessibility"},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
      {{"permissions", "x", "--request=accessibility"},
       true,
       true,
       nlohmann::json::array(),
       R"({"accessibility":true,"inputMonitoring":true})"},
  };
  for (const auto& c : cases) {
    const nlohmann::json scenario = {
        {"permissions",
         {{"accessibility", c.accessibility}, {"inputMonitoring", c.input_monitoring}}}};
    const Outcome outcome = run({.args = c.args, .scenario = scenario});
    // Every row starts with the same command word, so the argument after it tells the rows apart.
    const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(outcome.out, c.out + "\n") << shown;
    EXPECT_TRUE(exited_cleanly(outcome)) << shown;
    EXPECT_EQ(outcome.report["prompts"], c.prompts) << shown;
  }
}

// The request has to come before both status reads, so that the reply describes the state after
// it. Comparing the whole array checks the order and also that no other logged call is made.
TEST(Permissions, StatusesAreReadAfterTheRequest) {
  // An empty object, not an absent scenario, which would select the demo desktop. Every member
  // then takes its default, and the expected calls show both permissions granted.
  const Outcome outcome = run(
      {.args = {"permissions", "--request=accessibility"}, .scenario = nlohmann::json::object()});
  const nlohmann::json expected_calls = {"AXIsProcessTrustedWithOptions -> 1",
                                         "AXIsProcessTrusted -> 1",
                                         "CGPreflightListenEventAccess -> 1"};
  EXPECT_EQ(outcome.report["calls"], expected_calls);
}

TEST(Permissions, AFailedOptionsDictionaryAsksNothingAndStillReports) {
  // Makes the first CFDictionaryCreate call of the run fail. Without its options the request
  // cannot be made, so no prompt may appear, yet both statuses are still read and the run ends
  // with 0.
  const nlohmann::json scenario = {{"faults", {{"CFDictionaryCreate", {1}}}}};
  const Outcome outcome =
      run({.args = {"permissions", "--request=accessibility"}, .scenario = scenario});
  EXPECT_EQ(outcome.out, "{\"accessibility\":true,\"inputMonitoring\":true}\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.report["prompts"], nlohmann::json::array());
  EXPECT_TRUE(released_everything(outcome.report));
}

}  // namespace
}  // namespace kivo_test
