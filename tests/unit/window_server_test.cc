// The simulated window server as the program sees it: the window list as Core Foundation
// objects, rectangles read back out of it, and the list's ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "platform/cf_ref.h"
#include "platform/cf_text.h"
#include "platform/platform.h"
#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

constexpr std::string_view LIST_SCENARIO = R"({
  "windowList": [
    {"ownerPid": 4242, "layer": "top", "alpha": 0.5,
     "bounds": {"x": -10, "y": 2.5, "width": 800, "height": "NaN"}},
    null,
    {"bounds": "not a rectangle"},
    {"bounds": {"x": 1, "y": 2, "height": 4}}
  ]
})";

class WindowServer : public testing::Test {
 protected:
  void load(std::string_view scenario) { ASSERT_TRUE(kivo_test::load_scenario(scenario)); }
  static int64_t live_objects() { return kivo_test::live_objects(); }
  static int64_t over_releases() { return kivo_test::over_releases(); }

  // The value under `key`, borrowed from the entry.
  static CFTypeRef member(CFTypeRef entry, std::string_view key) {
    auto key_string = cfstring_from_text(key);
    EXPECT_TRUE(key_string.ok());
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(entry), key_string->get());
  }
};

TEST_F(WindowServer, ListsEntriesAsDictionariesOwnedByTheArray) {
  load(LIST_SCENARIO);
  const int64_t live_before = live_objects();
  const int64_t over_before = over_releases();
  {
    auto list = CfRef::adopt(CGWindowListCopyWindowInfo(17, 0));
    ASSERT_TRUE(list.ok());
    const auto windows = list->as<CFArrayRef>();
    ASSERT_EQ(CFArrayGetCount(windows), 4);
    EXPECT_EQ(CFArrayGetValueAtIndex(windows, 1), nullptr);

    CFTypeRef first = CFArrayGetValueAtIndex(windows, 0);
    ASSERT_EQ(CFGetTypeID(first), CFDictionaryGetTypeID());
    int64_t pid = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(member(first, "kCGWindowOwnerPID")),
                                 kCFNumberSInt64Type, &pid));
    EXPECT_EQ(pid, 4242);
    double alpha = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(member(first, "kCGWindowAlpha")),
                                 kCFNumberFloat64Type, &alpha));
    EXPECT_EQ(alpha, 0.5);
    // A fraction does not read as an integer.
    int64_t truncated = 0;
    EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(member(first, "kCGWindowAlpha")),
                                  kCFNumberSInt64Type, &truncated));
    // A value the scenario marks as not a number is a string.
    EXPECT_EQ(CFGetTypeID(member(first, "kCGWindowLayer")), CFStringGetTypeID());
    EXPECT_EQ(text_from_cfstring(member(first, "kCGWindowLayer")).value(), "top");

    CGRect rect{};
    ASSERT_TRUE(CGRectMakeWithDictionaryRepresentation(
        static_cast<CFDictionaryRef>(member(first, "kCGWindowBounds")), &rect));
    EXPECT_EQ(rect.origin.x, -10);
    EXPECT_EQ(rect.origin.y, 2.5);
    EXPECT_EQ(rect.size.width, 800);
    EXPECT_TRUE(std::isnan(rect.size.height));

    // Not a dictionary, a member missing, no dictionary at all: false, the rectangle untouched.
    const CGRect untouched{{7, 7}, {7, 7}};
    for (CFTypeRef bounds : {member(CFArrayGetValueAtIndex(windows, 2), "kCGWindowBounds"),
                             member(CFArrayGetValueAtIndex(windows, 3), "kCGWindowBounds"),
                             static_cast<CFTypeRef>(nullptr)}) {
      rect = untouched;
      EXPECT_FALSE(
          CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(bounds), &rect));
      EXPECT_EQ(rect.origin.x, 7);
      EXPECT_EQ(rect.size.height, 7);
    }
    EXPECT_EQ(member(CFArrayGetValueAtIndex(windows, 2), "kCGWindowOwnerPID"), nullptr);
  }
  // Releasing the array alone frees every entry, key and value in it.
  EXPECT_EQ(live_objects(), live_before);
  EXPECT_EQ(over_releases(), over_before);
}

}  // namespace
}  // namespace kivo
