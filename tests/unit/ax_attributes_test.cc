// The attribute helpers and the frontmost application over the simulated accessibility model.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ax/attributes.h"
#include "ax/frontmost.h"
#include "base/utf8.h"
#include "platform/cf_text.h"
#include "platform/objc_send.h"
#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

constexpr std::string_view FIELD_SCENARIO = R"({
  "frontmost": ["notes"],
  "apps": {"notes": {"pid": 77, "bundleId": {"bytes": "6e6f746573ff"}, "focusedElement": "field"}},
  "elements": {"field": {
    "text": {"value": "Hello, world", "selection": [7, 5]},
    "attributes": {
      "AXNumber": {"number": 3},
      "AXNothing": {"null": true},
      "AXLocked": {"string": "x", "settable": true, "rejectWrite": true},
      "AXPosition": {"point": [1.5, -2]}
    }
  }}
})";

class AxAttributes : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kivo_test::load_scenario(FIELD_SCENARIO)); }

  static int64_t live_objects() { return kivo_test::live_objects(); }

  static const kivo_sim::TextModel& field_text() {
    return *kivo_sim::state().desktop.elements.at("field").text;
  }
};

TEST_F(AxAttributes, ReadsTextAndReportsEveryFailureWithItsText) {
  const int64_t before = live_objects();
  {
    auto field = focused_element();
    ASSERT_TRUE(field.ok()) << field.error();
    EXPECT_EQ(copy_attribute_text(*field, "AXValue").value(), "Hello, world");
    EXPECT_EQ(copy_attribute_text(*field, "AXSelectedText").value(), "world");
    const struct {
      const char* name;
      std::string_view error;
    } failures[] = {
        {"AXMissing", READ_FAILED_TEXT},
        {"AXNumber", NOT_TEXT_TEXT},
        {"AXNothing", NO_VALUE_TEXT},
        {"AXPosition", NOT_TEXT_TEXT},
    };
    for (const auto& f : failures) {
      const auto text = copy_attribute_text(*field, f.name);
      ASSERT_FALSE(text.ok()) << f.name;
      EXPECT_EQ(text.error(), f.error) << f.name;
    }
  }
  EXPECT_EQ(live_objects(), before);
}

TEST_F(AxAttributes, SettableOnlyWhenTheElementSaysSo) {
  auto field = focused_element();
  ASSERT_TRUE(field.ok());
  EXPECT_TRUE(is_attribute_settable(*field, "AXValue"));
  EXPECT_TRUE(is_attribute_settable(*field, "AXSelectedText"));
  EXPECT_FALSE(is_attribute_settable(*field, "AXNumber"));
  EXPECT_FALSE(is_attribute_settable(*field, "AXMissing"));
}

TEST_F(AxAttributes, WritesFollowTheTextModelAndRejectionsChangeNothing) {
  const int64_t before = live_objects();
  {
    auto field = focused_element();
    ASSERT_TRUE(field.ok());
    const auto there = cfstring_from_text("there!");
    ASSERT_TRUE(there.ok());
    ASSERT_TRUE(set_attribute(*field, "AXSelectedText", there->get()).ok());
    EXPECT_EQ(copy_attribute_text(*field, "AXValue").value(), "Hello, there!");
    EXPECT_EQ(field_text().selection_location, 13);
    EXPECT_EQ(field_text().selection_length, 0);

    const auto rejected = set_attribute(*field, "AXLocked", there->get());
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(), WRITE_REJECTED_TEXT);
    EXPECT_EQ(copy_attribute_text(*field, "AXLocked").value(), "x");
  }
  EXPECT_EQ(live_objects(), before);
}

// The simulation lets strings share a field's units; each must still behave as its own copy.
TEST_F(AxAttributes, StringsReadOrWrittenAreIndependentOfTheField) {
  const int64_t before = live_objects();
  {
    auto field = focused_element();
    ASSERT_TRUE(field.ok());
    const auto read = copy_attribute(*field, "AXValue");
    ASSERT_TRUE(read.ok());
    {
      const auto written = cfstring_from_text("first");
      ASSERT_TRUE(written.ok());
      ASSERT_TRUE(set_attribute(*field, "AXValue", written->get()).ok());
    }
    // The string written is released; the field keeps its text.
    EXPECT_EQ(copy_attribute_text(*field, "AXValue").value(), "first");
    const auto again = cfstring_from_text("second");
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(set_attribute(*field, "AXValue", again->get()).ok());
    EXPECT_EQ(text_from_cfstring(read->get()).value(), "Hello, world");
    EXPECT_EQ(copy_attribute_text(*field, "AXValue").value(), "second");
  }
  EXPECT_EQ(live_objects(), before);
}

TEST_F(AxAttributes, PointsAndSizesOnlyAsTheirOwnType) {
  auto field = focused_element();
  ASSERT_TRUE(field.ok());
  const auto position = copy_attribute(*field, "AXPosition");
  ASSERT_TRUE(position.ok());
  CGPoint point{};
  EXPECT_TRUE(AXValueGetValue(position->as<AXValueRef>(), kAXValueTypeCGPoint, &point));
  EXPECT_EQ(point.x, 1.5);
  EXPECT_EQ(point.y, -2);
  CGSize size{};
  EXPECT_FALSE(AXValueGetValue(position->as<AXValueRef>(), kAXValueTypeCGSize, &size));
  // An object that is no AXValue at all is a fault of the program, not a false answer.
  const auto number = copy_attribute(*field, "AXNumber");
  ASSERT_TRUE(number.ok());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(AXValueGetValue(number->as<AXValueRef>(), kAXValueTypeCGPoint, &point),
               "AXValueGetValue was given a released or foreign object");
}

TEST_F(AxAttributes, FrontmostApplication) {
  EXPECT_EQ(frontmost_pid().value(), 77);
  EXPECT_EQ(frontmost_bundle_id().value(), "notes\uFFFD");
}

// As on macOS, the shared workspace sees another application come to the front only once the
// asking thread's run loop handled that change, a pending source; a turn handles at most one,
// and the helpers turn the loop until nothing is pending before every query.
TEST(SimulatedWorkspace, SeesAChangeOnlyAfterTheRunLoopHandledIt) {
  ASSERT_TRUE(kivo_test::load_scenario(R"({
    "frontmost": ["first", "second"],
    "apps": {"first": {"pid": 1}, "second": {"pid": 2}}
  })"));
  auto turn = [] { return CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); };
  // What earlier tests left pending is no change of this desktop.
  while (turn() == kCFRunLoopRunHandledSource) {
  }
  auto ask = [] {
    const id workspace = objc_send<id>(objc_class_receiver("NSWorkspace"), "sharedWorkspace");
    return objc_send<int32_t>(objc_send<id>(workspace, "frontmostApplication"),
                              "processIdentifier");
  };
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(ask(), 1) << "a query without a turn answers what the workspace knew";
  EXPECT_EQ(turn(), kCFRunLoopRunHandledSource);
  EXPECT_EQ(turn(), kCFRunLoopRunTimedOut) << "the change was the only pending source";
  EXPECT_EQ(ask(), 2);
  EXPECT_EQ(turn(), kCFRunLoopRunTimedOut) << "no change after the last item";

  ASSERT_TRUE(kivo_test::load_scenario(R"({
    "frontmost": ["first", "second"],
    "apps": {"first": {"pid": 1}, "second": {"pid": 2}}
  })"));
  EXPECT_EQ(frontmost_pid().value(), 1);
  EXPECT_EQ(frontmost_pid().value(), 2);
}

TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalIllFormedSubsequence) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"com.example", "com.example"},
      {"\xFF", "\uFFFD"},
      {"a\xE2\x82z", "a\uFFFDz"},                    // a cut-short character: one
      {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate: each byte
      {"\xF0\x9F\x98", "\uFFFD"},                    // truncated at the end
      {"\xF0\x9F\x98\x80\x80", "\U0001F600\uFFFD"},  // a stray continuation byte
      {"\xE4\xB8\xAD\xF4\x90\x80\x80", "\u4E2D\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kivo
