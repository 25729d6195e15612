// Password fields: ax-capture never reads their text and ax-replace never writes it; both refuse
// right after finding the field. A subrole or role that reads AXSecureTextField counts; so does
// a subrole or role that cannot be read for any reason but that the field has none.
#include <gtest/gtest.h>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Runs ax-capture and ax-replace on simulated fields whose role or subrole is secure, plain or
// unreadable, and checks the replies, the field's value afterwards and the calls made on the
// field. One scenario goes to a capture run and then to a replace run, so both commands are held
// to the same verdict. The first test covers what the attributes say, the second the order of the
// reads, the third the error statuses. The scenarios hold "Hello, world" with the selection {7,
// 5}, five characters from offset 7, which is "world".
const std::string PASSWORD_FIELD = "field is a password field";

// The name must equal AXSecureTextField exactly: another letter case or one letter more leaves the
// field open. A value that is a number, an element or null counts as no match, not as a failed
// read.
TEST(PasswordField, RefusedByBothCommandsOnlyWhenSubroleOrRoleSaysSo) {
  const json unsupported = {{"error", -25205}};
  const json no_value = {{"error", -25212}};
  const struct {
    std::string name;
    // An AXSubrole left out of a row answers -25205, as the expected log of the next test shows,
    // so it stands for an attribute the field does not have.
    json attributes;
    bool password;
  } cases[] = {
      {"secure subrole of a text field",
       {{"AXRole", string_value("AXTextField")}, {"AXSubrole", string_value("AXSecureTextField")}},
       true},
      {"secure role without a subrole", {{"AXRole", string_value("AXSecureTextField")}}, true},
      {"no subrole value, secure role",
       {{"AXSubrole", no_value}, {"AXRole", string_value("AXSecureTextField")}},
       true},
      {"secure subrole, unreadable role",
       {{"AXSubrole", string_value("AXSecureTextField")}, {"AXRole", {{"error", -25200}}}},
       true},
      {"plain text field", {{"AXRole", string_value("AXTextField")}}, false},
      {"search field",
       {{"AXRole", string_value("AXTextField")}, {"AXSubrole", string_value("AXSearchField")}},
       false},
      {"neither is there", {{"AXSubrole", unsupported}, {"AXRole", no_value}}, false},
      {"values that are no text",
       {{"AXSubrole", {{"number", 1}}}, {"AXRole", {{"element", "field"}}}},
       false},
      {"null values", {{"AXSubrole", {{"null", true}}}, {"AXRole", {{"null", true}}}}, false},
      {"other letter case", {{"AXSubrole", string_value("axsecuretextfield")}}, false},
      {"a longer word", {{"AXSubrole", string_value("AXSecureTextFieldX")}}, false},
  };
  for (const auto& c : cases) {
    const json scenario =
        field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}}, c.attributes);
    const Outcome capture = run({.args = {"ax-capture"}, .scenario = scenario});
    // A refused capture still names the bundle, while the refusal of ax-replace below gives the
    // reason alone; the schema refuses a bundleId there.
    EXPECT_EQ(capture.out,
              c.password ? failure_with_bundle(PASSWORD_FIELD) : captured("selection", "world"))
        << c.name;
    // The input is the selected text, a NUL and the text to put in its place. The length 11 (5 + 1
    // + 5) is spelled out because a string built from the literal alone would stop at the NUL.
    const Outcome replace = run({.args = {"ax-replace", "--kind=selection"},
                                 .scenario = scenario,
                                 .input = std::string("world\0there", 11)});
    EXPECT_EQ(replace.out, c.password ? failure(PASSWORD_FIELD) : replaced("Hello, there"))
        << c.name;
    // The reply alone would not reveal a write made before the refusal, so the value is also taken
    // from the scenario as the run left it.
    EXPECT_EQ(field_after(replace)["value"], c.password ? "Hello, world" : "Hello, there")
        << c.name;
    // A refusal is an ordinary answer: it exits with 0 like a success, and its early way out must
    // release what it was given too.
    for (const Outcome* outcome : {&capture, &replace}) {
      EXPECT_EQ(outcome->status, 0) << c.name;
      EXPECT_TRUE(released_everything(outcome->report)) << c.name;
    }
  }
}

// The logs are compared whole, so an added read of the value or the selection fails the test even
// when the reply is right.
TEST(PasswordField, TheSubroleIsReadFirstAndTheTextNever) {
  const struct {
    std::string name;
    json attributes;
    std::vector<std::string> calls;
  } cases[] = {
      {"secure subrole: the role is not read",
       {{"AXSubrole", string_value("AXSecureTextField")}},
       {"AXUIElementCopyAttributeValue field AXSubrole -> 0"}},
      {"secure role",
       {{"AXRole", string_value("AXSecureTextField")}},
       {"AXUIElementCopyAttributeValue field AXSubrole -> -25205",
        "AXUIElementCopyAttributeValue field AXRole -> 0"}},
  };
  for (const auto& c : cases) {
    const json scenario =
        field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}}, c.attributes);
    const Outcome capture = run({.args = {"ax-capture"}, .scenario = scenario});
    EXPECT_EQ(calls_on(capture, "field"), c.calls) << c.name;
    // For full-text the part before the NUL is the whole value, not the selection: 12 + 1 + 1 = 14
    // bytes.
    const Outcome replace = run({.args = {"ax-replace", "--kind=full-text"},
                                 .scenario = scenario,
                                 .input = std::string("Hello, world\0x", 14)});
    EXPECT_EQ(calls_on(replace, "field"), c.calls) << c.name;
  }
}

// Every failing status that the accessibility API lists, for each of the two reads: only "no such
// attribute" and "no value" let the field be read and written; any other refuses it as a failed
// read, before its text is read or written.
TEST(PasswordField, AnyOtherFailedReadRefusesTheField) {
  const int statuses[] = {-25200, -25201, -25202, -25203, -25204, -25205, -25206, -25207,
                          -25208, -25209, -25210, -25211, -25212, -25213, -25214};
  // The loop variable is a std::string, not a pointer to the literal, so that `read` can be joined
  // with + and compared with == below.
  for (const std::string read : {"AXSubrole", "AXRole"}) {
    for (const int status : statuses) {
      const std::string name = read + " " + std::to_string(status);
      const bool no_such_attribute = status == -25205 || status == -25212;
      // The role is read only once the subrole has shown nothing: the field has none.
      json attributes = {{read, {{"error", status}}}};
      if (read == "AXRole") attributes["AXSubrole"] = {{"error", -25205}};
      const json scenario =
          field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}}, attributes);
      const Outcome capture = run({.args = {"ax-capture"}, .scenario = scenario});
      EXPECT_EQ(capture.out, no_such_attribute ? captured("selection", "world")
                                               : failure_with_bundle(READ_FAILED))
          << name;
      const Outcome replace = run({.args = {"ax-replace", "--kind=selection"},
                                   .scenario = scenario,
                                   .input = std::string("world\0there", 11)});
      EXPECT_EQ(replace.out, no_such_attribute ? replaced("Hello, there") : failure(READ_FAILED))
          << name;
      // The two tolerated statuses lead on to the text, so the failed read is the last call only
      // in a refusal.
      if (!no_such_attribute) {
        for (const Outcome* outcome : {&capture, &replace}) {
          const std::vector<std::string> calls = calls_on(*outcome, "field");
          // Stops the test here, since back() on an empty vector is undefined.
          ASSERT_FALSE(calls.empty()) << name;
          EXPECT_EQ(calls.back(),
                    "AXUIElementCopyAttributeValue field " + read + " -> " + std::to_string(status))
              << name << ": nothing asked after the failed read";
        }
        EXPECT_EQ(field_after(replace)["value"], "Hello, world") << name;
      }
      // Stands outside the branch above because the objects must be released whether the field was
      // used or refused.
      EXPECT_TRUE(released_everything(capture.report)) << name;
      EXPECT_TRUE(released_everything(replace.report)) << name;
    }
  }
}

}  // namespace
}  // namespace kivo_test
