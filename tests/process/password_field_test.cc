// Password fields: ax-capture never reads their text and ax-replace never writes it; both refuse
// right after finding the field. Only a subrole or role that reads AXSecureTextField counts.
#include <gtest/gtest.h>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

const std::string PASSWORD_FIELD = "field is a password field";

json text(const std::string& value) { return {{"string", value}}; }

// The calls made on the field itself, in order.
std::vector<std::string> field_calls(const Outcome& outcome) {
  std::vector<std::string> calls;
  for (const json& call : outcome.report["calls"]) {
    const std::string line = call.get<std::string>();
    if (line.find(" field ") != std::string::npos) calls.push_back(line);
  }
  return calls;
}

TEST(PasswordField, RefusedByBothCommandsOnlyWhenSubroleOrRoleSaysSo) {
  const json unreadable = {{"error", -25200}};
  const struct {
    std::string name;
    json attributes;
    bool password;
  } cases[] = {
      {"secure subrole of a text field",
       {{"AXRole", text("AXTextField")}, {"AXSubrole", text("AXSecureTextField")}},
       true},
      {"secure role without a subrole", {{"AXRole", text("AXSecureTextField")}}, true},
      {"unreadable subrole, secure role",
       {{"AXSubrole", unreadable}, {"AXRole", text("AXSecureTextField")}},
       true},
      {"secure subrole, unreadable role",
       {{"AXSubrole", text("AXSecureTextField")}, {"AXRole", unreadable}},
       true},
      {"plain text field", {{"AXRole", text("AXTextField")}}, false},
      {"search field",
       {{"AXRole", text("AXTextField")}, {"AXSubrole", text("AXSearchField")}},
       false},
      {"neither can be read", {{"AXSubrole", unreadable}, {"AXRole", unreadable}}, false},
      {"values that are no text",
       {{"AXSubrole", {{"number", 1}}}, {"AXRole", {{"element", "field"}}}},
       false},
      {"other letter case", {{"AXSubrole", text("axsecuretextfield")}}, false},
      {"a longer word", {{"AXSubrole", text("AXSecureTextFieldX")}}, false},
  };
  for (const auto& c : cases) {
    const json scenario =
        field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}}, c.attributes);
    const Outcome capture = run({.args = {"ax-capture"}, .scenario = scenario});
    EXPECT_EQ(capture.out,
              c.password ? failure_with_bundle(PASSWORD_FIELD) : captured("selection", "world"))
        << c.name;
    const Outcome replace = run({.args = {"ax-replace", "--kind=selection"},
                                 .scenario = scenario,
                                 .input = std::string("world\0there", 11)});
    EXPECT_EQ(replace.out, c.password ? failure(PASSWORD_FIELD) : replaced("Hello, there"))
        << c.name;
    EXPECT_EQ(field_after(replace)["value"], c.password ? "Hello, world" : "Hello, there")
        << c.name;
    for (const Outcome* outcome : {&capture, &replace}) {
      EXPECT_EQ(outcome->status, 0) << c.name;
      EXPECT_TRUE(released_everything(outcome->report)) << c.name;
    }
  }
}

TEST(PasswordField, TheSubroleIsReadFirstAndTheTextNever) {
  const struct {
    std::string name;
    json attributes;
    std::vector<std::string> calls;
  } cases[] = {
      {"secure subrole: the role is not read",
       {{"AXSubrole", text("AXSecureTextField")}},
       {"AXUIElementCopyAttributeValue field AXSubrole -> 0"}},
      {"secure role",
       {{"AXRole", text("AXSecureTextField")}},
       {"AXUIElementCopyAttributeValue field AXSubrole -> -25205",
        "AXUIElementCopyAttributeValue field AXRole -> 0"}},
  };
  for (const auto& c : cases) {
    const json scenario =
        field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}}, c.attributes);
    const Outcome capture = run({.args = {"ax-capture"}, .scenario = scenario});
    EXPECT_EQ(field_calls(capture), c.calls) << c.name;
    const Outcome replace = run({.args = {"ax-replace", "--kind=full-text"},
                                 .scenario = scenario,
                                 .input = std::string("Hello, world\0x", 14)});
    EXPECT_EQ(field_calls(replace), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace kivo_test
