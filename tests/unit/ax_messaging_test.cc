// Accessibility requests to a slow application on the simulated desktop: each waits as long as
// the application takes; one whose wait would pass its element's messaging timeout fails with
// kAXErrorCannotComplete once the timeout has passed. The program then asks that application
// nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "ax/attributes.h"
#include "ax/frontmost.h"
#include "platform/cf_text.h"
#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view SCENARIO = R"({
  "frontmost": ["notes"],
  "apps": {"notes": {"pid": 77, "focusedElement": "field", "respondsAfterMs": 30}},
  "elements": {"field": {"text": {"value": "Hello"}}}
})";

class SlowApplication : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kivo_test::load_scenario(SCENARIO)); }

  static void answer_after(double ms) {
    std::lock_guard lock(kivo_sim::state().mutex);
    kivo_sim::state().desktop.apps.at("notes").responds_after_ms = ms;
  }

  static size_t call_count() {
    std::lock_guard lock(kivo_sim::state().mutex);
    return kivo_sim::state().calls().size();
  }
};

// The status of one read; the value, if any, released.
AXError read_status(AXUIElementRef element, std::string_view name) {
  const CfRef name_string = cfstring_from_text(name).value();
  CFTypeRef value = nullptr;
  const AXError status =
      AXUIElementCopyAttributeValue(element, name_string.as<CFStringRef>(), &value);
  (void)CfRef::adopt(value);
  return status;
}

TEST_F(SlowApplication, ATimeoutHoldsForTheObjectItIsSetOnElseForTheProcess) {
  const CfRef app = CfRef::adopt(AXUIElementCreateApplication(77)).value();
  const CfRef system_wide = CfRef::adopt(AXUIElementCreateSystemWide()).value();
  const auto app_element = app.as<AXUIElementRef>();
  const auto everyone = system_wide.as<AXUIElementRef>();
  const CfRef field = [&] {
    const CfRef name = cfstring_from_text("AXFocusedUIElement").value();
    CFTypeRef focused = nullptr;
    EXPECT_EQ(AXUIElementCopyAttributeValue(app_element, name.as<CFStringRef>(), &focused),
              kAXErrorSuccess);
    return CfRef::adopt(focused).value();
  }();
  const auto field_element = field.as<AXUIElementRef>();

  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorSuccess) << "the default: 6 s";
  ASSERT_EQ(AXUIElementSetMessagingTimeout(app_element, 0.01f), kAXErrorSuccess);
  const auto start = steady_clock::now();
  EXPECT_EQ(read_status(app_element, "AXRole"), kAXErrorCannotComplete);
  EXPECT_GE(steady_clock::now() - start, milliseconds(10)) << "failed before the timeout passed";
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorSuccess)
      << "an element read from the application keeps the process-wide timeout";

  ASSERT_EQ(AXUIElementSetMessagingTimeout(everyone, 0.01f), kAXErrorSuccess);
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorCannotComplete);
  ASSERT_EQ(AXUIElementSetMessagingTimeout(field_element, 1), kAXErrorSuccess);
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorSuccess) << "its own over the process's";
  ASSERT_EQ(AXUIElementSetMessagingTimeout(field_element, 0), kAXErrorSuccess);
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorCannotComplete)
      << "0 on an element: the process-wide timeout again";
  EXPECT_EQ(AXUIElementSetMessagingTimeout(everyone, -1), kAXErrorIllegalArgument);
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorCannotComplete)
      << "a refused timeout changes nothing";
  ASSERT_EQ(AXUIElementSetMessagingTimeout(everyone, 0), kAXErrorSuccess);
  EXPECT_EQ(read_status(field_element, "AXValue"), kAXErrorSuccess)
      << "0 on the system-wide element: the default again";
}

TEST_F(SlowApplication, AnApplicationThatLetARequestTimeOutIsNotAskedAgain) {
  auto field = focused_element();
  ASSERT_TRUE(field.ok()) << field.error();
  ASSERT_EQ(copy_attribute_text(*field, "AXValue").value(), "Hello");
  // Past the process-wide timeout, made short to keep the test short.
  const CfRef system_wide = CfRef::adopt(AXUIElementCreateSystemWide()).value();
  ASSERT_EQ(AXUIElementSetMessagingTimeout(system_wide.as<AXUIElementRef>(), 0.05f),
            kAXErrorSuccess);
  answer_after(100);

  const CfRef replacement = cfstring_from_text("Bye").value();
  const Result<void> written = set_attribute(*field, "AXValue", replacement.get());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), WRITE_REJECTED_TEXT) << "a write that timed out failed";
  EXPECT_EQ(field->application_answers(), false);

  answer_after(0);
  const size_t calls = call_count();
  EXPECT_EQ(copy_attribute_text(*field, "AXValue").error(), READ_FAILED_TEXT);
  EXPECT_FALSE(is_attribute_settable(*field, "AXValue"));
  EXPECT_EQ(set_attribute(*field, "AXValue", replacement.get()).error(), WRITE_REJECTED_TEXT);
  EXPECT_EQ(call_count(), calls) << "the application was asked again";
  std::lock_guard lock(kivo_sim::state().mutex);
  EXPECT_EQ(kivo_sim::state().desktop.elements.at("field").text->value.view(), u"Hello");
}

}  // namespace
}  // namespace kivo
