// A scenario file is its author's: a run that changed nothing leaves its bytes as they were, one
// that changed the desktop writes it back, and KIVO_SIM_DESKTOP_OUT takes the desktop as the run
// left it instead, on every run, leaving the scenario file alone.
#include <gtest/gtest.h>

#include <string>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Written by hand, spacing and member order its author's own; the application's switches
// already on, as a capture leaves them.
const std::string SWITCHED_ON = R"({ "frontmost": [ "notes" ],
  "elements": { "field": { "text": { "value": "Hello, world", "selection": [7, 5] } } },
  "apps": { "notes": { "pid": 4242, "focusedElement": "field",
      "attributes": { "AXManualAccessibility": { "boolean": true, "settable": true },
                      "AXEnhancedUserInterface": { "boolean": true, "settable": true } } } } }
)";
// The same desktop with the switches off: a capture turns them on.
const std::string SWITCHED_OFF = R"({"frontmost": ["notes"],
  "apps": {"notes": {"pid": 4242, "focusedElement": "field"}},
  "elements": {"field": {"text": {"value": "Hello, world", "selection": [7, 5]}}}}
)";

const std::string REPLACE_WORLD = std::string("Hello, world\0Bye", 16);
const std::string STALE_REPLACE = std::string("Hello, there\0Bye", 16);

TEST(ScenarioWriteBack, OnlyARunThatChangedTheDesktopRewritesTheFile) {
  const struct {
    std::string name;
    std::string command, input, scenario;
    std::string value_after;  // empty: the file keeps its bytes
  } cases[] = {
      {"health", "health", "", SWITCHED_ON, ""},
      {"a capture of an application already switched on", "ax-capture", "", SWITCHED_ON, ""},
      {"a stale replace", "ax-replace", STALE_REPLACE, SWITCHED_ON, ""},
      {"a replace", "ax-replace", REPLACE_WORLD, SWITCHED_ON, "Bye"},
      {"a capture that switches the application on", "ax-capture", "", SWITCHED_OFF,
       "Hello, world"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("scenario.json");
    write_file(path, c.scenario);
    Child child({c.command}, {{"KIVO_SIM_DESKTOP", path}});
    child.write_stdin(c.input);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    const std::string after = read_file(path);
    if (c.value_after.empty()) {
      EXPECT_EQ(after, c.scenario) << c.name;
      continue;
    }
    const json written = json::parse(after);
    EXPECT_EQ(written["elements"]["field"]["text"]["value"], c.value_after) << c.name;
    EXPECT_EQ(written["apps"]["notes"]["attributes"]["AXManualAccessibility"],
              json({{"boolean", true}, {"settable", true}}))
        << c.name;
  }
}

TEST(ScenarioWriteBack, ANamedOutputTakesTheDesktopOnEveryRunAndTheFileStaysAsItWas) {
  const struct {
    std::string name;
    std::string command, input;
    std::string value_after;
  } cases[] = {
      {"health", "health", "", "Hello, world"},
      {"a replace", "ax-replace", REPLACE_WORLD, "Bye"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("scenario.json");
    const std::string output = dir.file("after.json");
    write_file(path, SWITCHED_ON);
    Child child({c.command}, {{"KIVO_SIM_DESKTOP", path}, {"KIVO_SIM_DESKTOP_OUT", output}});
    child.write_stdin(c.input);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(read_file(path), SWITCHED_ON) << c.name;
    json expected = json::parse(SWITCHED_ON);
    expected["elements"]["field"]["text"]["value"] = c.value_after;
    if (c.value_after != "Hello, world") {
      expected["elements"]["field"]["text"]["selection"] = {3, 0};
    }
    EXPECT_EQ(json::parse(read_file(output)), expected) << c.name;
  }
}

TEST(ScenarioWriteBack, ANamedOutputWithoutAScenarioStopsTheRun) {
  TempDir dir;
  Child child({"health"}, {{"KIVO_SIM_DESKTOP_OUT", dir.file("after.json")}});
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "simulated desktop: KIVO_SIM_DESKTOP_OUT is set without KIVO_SIM_DESKTOP\n");
  EXPECT_EQ(read_file(dir.file("after.json")), "");
}

}  // namespace
}  // namespace kivo_test
