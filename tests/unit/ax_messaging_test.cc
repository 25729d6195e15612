// How long accessibility requests wait. The decisions first, with the times passed in: what one
// request may wait, and whether a failed one found its application hung. Then requests to a slow
// application on the simulated desktop, in real time: each waits as long as the application
// takes, at most its messaging timeout, which the program lowers to what is left of the
// command's time; an application that let a request wait out its timeout is asked nothing more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ax/attributes.h"
#include "ax/frontmost.h"
#include "ax/messaging.h"
#include "platform/cf_text.h"
#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RequestTimeout, TheTimeoutInEffectOrTheTimeLeftIfShorterButNeverNextToNothing) {
  const struct {
    float in_effect_s;
    steady_clock::duration time_left;
    std::optional<float> timeout_s;  // none: the request is not made
  } cases[] = {
      {1.0f, milliseconds(2000), 1.0f},
      {1.0f, milliseconds(1000), 1.0f},
      {1.0f, milliseconds(300), 0.3f},
      {0.2f, milliseconds(150), 0.15f},
      {0.2f, milliseconds(900), 0.2f},
      {1.0f, SHORTEST_REQUEST_TIMEOUT, 0.01f},
      // Less might be rounded to a zero timeout, which means the system's six seconds.
      {1.0f, SHORTEST_REQUEST_TIMEOUT - std::chrono::microseconds(1), std::nullopt},
      {1.0f, milliseconds(0), std::nullopt},
      {1.0f, milliseconds(-5000), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<MessagingTimeout> timeout =
        request_timeout(MessagingTimeout(c.in_effect_s), c.time_left);
    const auto shown = testing::Message()
                       << c.in_effect_s << " s in effect, "
                       << std::chrono::duration<double, std::milli>(c.time_left).count()
                       << " ms left";
    ASSERT_EQ(timeout.has_value(), c.timeout_s.has_value()) << shown;
    if (timeout) {
      EXPECT_FLOAT_EQ(timeout->count(), *c.timeout_s) << shown;
    }
  }
}

TEST(RequestTimeout, OnlyARequestThatWaitedOutItsTimeoutFoundTheApplicationHung) {
  const steady_clock::time_point start{std::chrono::seconds(100)};
  const struct {
    AXError status;
    milliseconds waited;
    float timeout_s;
    bool hung;
  } cases[] = {
      {kAXErrorCannotComplete, milliseconds(1000), 1.0f, true},
      {kAXErrorCannotComplete, milliseconds(1300), 1.0f, true},
      // The system may round a timeout down: nine tenths of it count as all of it.
      {kAXErrorCannotComplete, milliseconds(900), 1.0f, true},
      {kAXErrorCannotComplete, milliseconds(899), 1.0f, false},
      {kAXErrorCannotComplete, milliseconds(200), 0.2f, true},
      // At once: an application that fails one attribute, or is busy for a moment.
      {kAXErrorCannotComplete, milliseconds(0), 1.0f, false},
      {kAXErrorCannotComplete, milliseconds(40), 0.2f, false},
      {kAXErrorCannotComplete, milliseconds(9), 0.01f, true},
      // Any other status is an answer, however long it took.
      {kAXErrorFailure, milliseconds(1000), 1.0f, false},
      {kAXErrorAttributeUnsupported, milliseconds(1000), 1.0f, false},
      {kAXErrorSuccess, milliseconds(1000), 1.0f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waited_out_timeout(c.status, start, start + c.waited, MessagingTimeout(c.timeout_s)),
              c.hung)
        << "status " << c.status << " after " << c.waited.count() << " ms, timeout " << c.timeout_s
        << " s";
  }
}

constexpr std::string_view SCENARIO = R"({
  "frontmost": ["notes"],
  "apps": {"notes": {"pid": 77, "focusedElement": "field", "respondsAfterMs": 30}},
  "elements": {"field": {
    "text": {"value": "Hello"},
    "attributes": {"AXBusy": {"error": -25204}}
  }}
})";

class SlowApplication : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kivo_test::load_scenario(SCENARIO));
    kivo_test::keep_calls();
  }

  static void answer_after(double ms) {
    std::lock_guard lock(kivo_sim::state().mutex);
    kivo_sim::state().desktop.apps.at("notes").responds_after_ms = ms;
  }

  static size_t call_count() {
    std::lock_guard lock(kivo_sim::state().mutex);
    return kivo_sim::state().calls().size();
  }

  // The next `count` calls of AXUIElementSetMessagingTimeout fail, as if the system refused them.
  static void refuse_timeouts(int64_t count) {
    std::lock_guard lock(kivo_sim::state().mutex);
    const std::string_view name = "AXUIElementSetMessagingTimeout";
    // Counted as faults count them: from the start of the process, whatever earlier tests did.
    const int64_t made = kivo_sim::state().calls_counted(name);
    std::vector<int64_t>& failing = kivo_sim::state().desktop.faults[std::string(name)];
    for (int64_t number = made + 1; number <= made + count; ++number) failing.push_back(number);
  }

  // How many calls since the `since`-th start with `prefix`.
  static size_t calls_like(std::string_view prefix, size_t since) {
    std::lock_guard lock(kivo_sim::state().mutex);
    const std::vector<std::string>& calls = kivo_sim::state().calls();
    return static_cast<size_t>(
        std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(since), calls.end(),
                      [prefix](const std::string& call) { return call.starts_with(prefix); }));
  }

  static std::u16string field_value() {
    std::lock_guard lock(kivo_sim::state().mutex);
    return std::u16string(kivo_sim::state().desktop.elements.at("field").text->value.view());
  }

  // The application's element, its requests held to a deadline `limit` from now, and its
  // focused field read from it.
  static std::pair<AxElement, AxElement> app_and_field(steady_clock::duration limit) {
    AxElement app(CfRef::adopt(AXUIElementCreateApplication(77)).value(),
                  std::make_shared<CommandDeadline>(limit));
    AxElement field =
        AxElement::from_value(copy_attribute(app, "AXFocusedUIElement").value(), app).value();
    return {std::move(app), std::move(field)};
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

// The focused field has no timeout of its own: only the process-wide one holds it to a second.
TEST_F(SlowApplication, AFieldThatWaitsOutTheProcessWideSecondIsNotAskedAgain) {
  auto field = focused_element();
  ASSERT_TRUE(field.ok()) << field.error();
  ASSERT_EQ(copy_attribute_text(*field, "AXValue").value(), "Hello");
  // Within the command's time, past the second.
  answer_after(1500);

  const CfRef replacement = cfstring_from_text("Bye").value();
  const Result<void> written = set_attribute(*field, "AXValue", replacement.get());
  ASSERT_FALSE(written.ok()) << "the write waited past a second: without the process-wide "
                                "timeout, a field's requests wait all the command's time";
  EXPECT_EQ(written.error(), WRITE_REJECTED_TEXT) << "a write that timed out failed";
  EXPECT_EQ(field->application_answers(), false);

  answer_after(0);
  const size_t calls = call_count();
  EXPECT_EQ(copy_attribute_text(*field, "AXValue").error(), READ_FAILED_TEXT);
  EXPECT_FALSE(is_attribute_settable(*field, "AXValue"));
  EXPECT_EQ(set_attribute(*field, "AXValue", replacement.get()).error(), WRITE_REJECTED_TEXT);
  EXPECT_EQ(call_count(), calls) << "the application was asked again";
  EXPECT_EQ(field_value(), u"Hello");
}

TEST_F(SlowApplication, ACannotCompleteThatCameAtOnceIsOnlyAFailedRead) {
  auto field = focused_element();
  ASSERT_TRUE(field.ok()) << field.error();
  EXPECT_EQ(copy_attribute_text(*field, "AXBusy").error(), READ_FAILED_TEXT);
  EXPECT_TRUE(field->application_answers()) << "a quick -25204 taken for a hung application";
  EXPECT_EQ(copy_attribute_text(*field, "AXValue").value(), "Hello");
}

// The field's requests are held by the process-wide timeout, lowered to the time left.
TEST_F(SlowApplication, ARequestWaitsNoLongerThanTheCommandHasLeft) {
  auto [app, field] = app_and_field(milliseconds(300));
  answer_after(1000);
  EXPECT_EQ(copy_attribute_text(field, "AXValue").error(), READ_FAILED_TEXT)
      << "the read waited past the command's deadline for its answer";
  EXPECT_FALSE(field.application_answers()) << "it waited out the time it was given";
}

// A timeout the system refuses to lower leaves the request free to wait past the command's time
// (six seconds without one): it is not made, and the command is out of time as if it had waited:
// nothing later is asked either, though a timeout could be set by then.
TEST_F(SlowApplication, ARequestWhoseTimeoutCannotBeLoweredIsNotMade) {
  for (const bool own_timeout : {false, true}) {
    SCOPED_TRACE(own_timeout ? "a timeout of the element's own" : "the process-wide timeout");
    AxElement app(CfRef::adopt(AXUIElementCreateApplication(77)).value(),
                  std::make_shared<CommandDeadline>(milliseconds(300)));
    if (own_timeout) app.set_messaging_timeout(MessagingTimeout(1.0f));
    refuse_timeouts(1);
    answer_after(1000);
    const size_t calls = call_count();

    EXPECT_EQ(copy_attribute(app, "AXFocusedUIElement").error(), READ_FAILED_TEXT)
        << "read under a timeout longer than the time left";
    EXPECT_TRUE(app.out_of_time());
    EXPECT_TRUE(app.gave_up());
    const CfRef replacement = cfstring_from_text("Bye").value();
    EXPECT_EQ(set_attribute(app, "AXValue", replacement.get()).error(), READ_FAILED_TEXT);
    EXPECT_EQ(calls_like("AXUIElementCopyAttributeValue", calls), 0u);
    EXPECT_EQ(calls_like("AXUIElementSetAttributeValue", calls), 0u);
    ASSERT_TRUE(kivo_test::load_scenario(SCENARIO));
  }
}

// Out of time between two reads of the focus, the application is not asked again, nor is the
// workspace, and nothing more is waited for. Refused: the process-wide timeout, the
// application's own, and the process-wide one lowered for the first request.
TEST_F(SlowApplication, TheFocusIsNotAskedForAgainOnceTheCommandIsOutOfTime) {
  refuse_timeouts(3);
  const size_t calls = call_count();
  const Result<AxElement> field = focused_element();
  ASSERT_FALSE(field.ok());
  EXPECT_EQ(field.error(), NO_FOCUSED_ELEMENT_TEXT);
  EXPECT_EQ(calls_like("AXUIElementCopyAttributeValue", calls), 0u);
  EXPECT_EQ(calls_like("frontmostApplication", calls), 2u)
      << "the focus asked for again after the command ran out of time";
}

TEST_F(SlowApplication, NothingIsAskedOnceTheTimeIsUp) {
  auto [app, field] = app_and_field(milliseconds(100));
  std::this_thread::sleep_for(milliseconds(100));
  const size_t calls = call_count();

  const CfRef replacement = cfstring_from_text("Bye").value();
  const Result<void> written = set_attribute(field, "AXValue", replacement.get());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), READ_FAILED_TEXT)
      << "a command out of time answers as after a read that timed out";
  EXPECT_EQ(copy_attribute_text(field, "AXValue").error(), READ_FAILED_TEXT);
  EXPECT_FALSE(is_attribute_settable(field, "AXValue"));
  EXPECT_TRUE(field.out_of_time());
  EXPECT_TRUE(field.gave_up());
  EXPECT_EQ(call_count(), calls) << "the application was asked without time to answer";
  EXPECT_EQ(field_value(), u"Hello");
}

}  // namespace
}  // namespace kivo
