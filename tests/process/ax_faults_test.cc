// Each platform call that can fail, failing in turn: every run still ends with its specified
// reply, releases everything it made, and leaves the field untouched unless the write happened.
#include <gtest/gtest.h>

#include "ax_scenarios.h"
#include "harness.h"

namespace kivo_test {
namespace {

using nlohmann::json;

// Both capture runs use the same command line and differ only in the field they find;
// ReplaceSelection shares its field with CaptureSelection.
enum class Run { CaptureSelection, CaptureFullText, ReplaceSelection };

// One run with at most one fault. Rows that leave out the last member expect the field to stay as
// it was.
struct FaultCase {
  Run run;
  std::string function;  // empty: no fault
  // Counted from 1 over the calls of that one function, so a call added to the helper shifts the
  // numbers of the ones after it.
  int call;
  std::string out;
  bool written = false;
};

// A selection is a start and a length: 7 skips "Hello, " and 5 covers "world".
const json SELECTED = {{"value", "Hello, world"}, {"selection", {7, 5}}};
// With no selection in the model, a capture falls back to the whole value.
const json WHOLE = {{"value", "Hello, world"}};
// The write leaves an empty selection behind the new text: 7 + 5 for "there" gives 12.
const json SELECTION_REPLACED = {{"value", "Hello, there"}, {"selection", {12, 0}}};

// Name strings are made in this order: AXRole, AXManualAccessibility, AXEnhancedUserInterface,
// AXFocusedUIElement, the field's AXSubrole and AXRole (the password check), then the field's
// text attributes (and, for a replacement, the new text between the read of the target and the
// write).
const std::string CFSTRING = "CFStringCreateWithCharacters";
const std::string CREATE_APP = "AXUIElementCreateApplication";
const std::string TIMEOUT = "AXUIElementSetMessagingTimeout";
// In a replacement, calls 3 to 6 read the field's subrole, role, selected text and, after the
// write, its whole value.
const std::string COPY = "AXUIElementCopyAttributeValue";
// The first two calls set the application's attributes and may fail without harm; the third is the
// write to the field.
const std::string SET = "AXUIElementSetAttributeValue";
// Faulted for captures alone: a replacement does not ask first and learns from the write itself
// that it is refused.
const std::string SETTABLE = "AXUIElementIsAttributeSettable";

TEST(AxFaults, EveryFailableCallInTurn) {
  const std::string selection = captured("selection", "world");
  const std::string full_text = captured("full-text", "Hello, world");
  const std::string done = replaced("Hello, there");
  // The same fault can have different outcomes. When COPY 5, the read of the selected text, fails,
  // a capture can still offer the full text, but a replacement has nothing to compare and must
  // stop. COPY 6 of a replacement comes after the write, so the reply is still a success, with an
  // empty text, and the field has changed.
  const FaultCase cases[] = {
      {Run::CaptureSelection, "", 0, selection},
      {Run::CaptureSelection, CFSTRING, 1, selection},  // the role is only asked, never needed
      {Run::CaptureSelection, CFSTRING, 2, failure_with_bundle(NO_VALUE)},
      {Run::CaptureSelection, CFSTRING, 3, failure_with_bundle(NO_VALUE)},
      {Run::CaptureSelection, CFSTRING, 4, selection},  // the focus is read again
      // A subrole or role that cannot be asked for may be a password field's.
      {Run::CaptureSelection, CFSTRING, 5, failure_with_bundle(NO_VALUE)},
      {Run::CaptureSelection, CFSTRING, 6, failure_with_bundle(NO_VALUE)},
      {Run::CaptureSelection, CFSTRING, 7, full_text},
      {Run::CaptureSelection, CFSTRING, 8, failure_with_bundle("selection is read-only")},
      {Run::CaptureSelection, CREATE_APP, 1, failure_with_bundle(NO_VALUE)},
      {Run::CaptureSelection, TIMEOUT, 1, selection},
      {Run::CaptureSelection, COPY, 1, selection},
      {Run::CaptureSelection, COPY, 2, selection},
      {Run::CaptureSelection, COPY, 3, failure_with_bundle(READ_FAILED)},
      {Run::CaptureSelection, COPY, 4, failure_with_bundle(READ_FAILED)},
      {Run::CaptureSelection, COPY, 5, full_text},
      {Run::CaptureSelection, SET, 1, selection},
      {Run::CaptureSelection, SET, 2, selection},
      {Run::CaptureSelection, SETTABLE, 1, failure_with_bundle("selection is read-only")},
      {Run::CaptureFullText, "", 0, full_text},
      {Run::CaptureFullText, CFSTRING, 5, failure_with_bundle(NO_VALUE)},
      {Run::CaptureFullText, CFSTRING, 7, full_text},
      {Run::CaptureFullText, CFSTRING, 8, failure_with_bundle(NO_VALUE)},
      {Run::CaptureFullText, CFSTRING, 9, failure_with_bundle("field is read-only")},
      {Run::CaptureFullText, COPY, 6, failure_with_bundle(READ_FAILED)},
      {Run::CaptureFullText, SETTABLE, 1, failure_with_bundle("field is read-only")},
      {Run::ReplaceSelection, "", 0, done, true},
      {Run::ReplaceSelection, CFSTRING, 1, done, true},
      {Run::ReplaceSelection, CFSTRING, 2, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 3, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 4, done, true},
      {Run::ReplaceSelection, CFSTRING, 5, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 6, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 7, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 8, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 9, failure(NO_VALUE)},
      {Run::ReplaceSelection, CFSTRING, 10, replaced(""), true},
      {Run::ReplaceSelection, CREATE_APP, 1, failure(NO_VALUE)},
      {Run::ReplaceSelection, TIMEOUT, 1, done, true},
      {Run::ReplaceSelection, COPY, 1, done, true},
      {Run::ReplaceSelection, COPY, 2, done, true},
      {Run::ReplaceSelection, COPY, 3, failure(READ_FAILED)},
      {Run::ReplaceSelection, COPY, 4, failure(READ_FAILED)},
      {Run::ReplaceSelection, COPY, 5, failure(READ_FAILED)},
      {Run::ReplaceSelection, COPY, 6, replaced(""), true},
      {Run::ReplaceSelection, SET, 1, done, true},
      {Run::ReplaceSelection, SET, 2, done, true},
      {Run::ReplaceSelection, SET, 3, failure(WRITE_REJECTED)},
  };
  for (const auto& c : cases) {
    const bool replace = c.run == Run::ReplaceSelection;
    // Built anew for each row, so a fault cannot carry over to the next.
    json scenario = field_scenario(c.run == Run::CaptureFullText ? WHOLE : SELECTED);
    // Gives an object such as {"AXUIElementSetAttributeValue": [3]}; without the key the run meets
    // no fault.
    if (!c.function.empty()) scenario["faults"] = {{c.function, {c.call}}};
    // The input length is explicit because the NUL would end a plain literal: 5 + 1 + 5 = 11
    // bytes.
    const Outcome outcome =
        run({.args = replace ? std::vector<std::string>{"ax-replace", "--kind=selection"}
                             : std::vector<std::string>{"ax-capture"},
             .scenario = scenario,
             .input = replace ? std::string("world\0there", 11) : ""});
    const std::string shown =
        c.function + " #" + std::to_string(c.call) + (replace ? " (replace)" : " (capture)");
    EXPECT_EQ(outcome.out, c.out) << shown;
    // A refusal is an ordinary reply, so the status stays 0 even when the platform call failed.
    EXPECT_EQ(outcome.status, 0) << shown;
    EXPECT_TRUE(released_everything(outcome.report)) << shown;
    const json& field_before = scenario["elements"]["field"]["text"];
    // Compares the selection as well as the value, and holds for writes whose read-back failed.
    EXPECT_EQ(field_after(outcome), c.written ? SELECTION_REPLACED : field_before) << shown;
  }
}

}  // namespace
}  // namespace kivo_test
