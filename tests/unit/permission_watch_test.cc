// When the watcher reads its Accessibility permission, and when it believes that it is gone.
#include "watcher/permission_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo {
namespace {

// Takes every reading due up to `until_ms`, one millisecond at a time; gives their times.
std::vector<uint64_t> readings_until(PermissionWatch& watch, uint64_t from_ms, uint64_t until_ms) {
  std::vector<uint64_t> taken;
  for (uint64_t now = from_ms; now <= until_ms; ++now) {
    if (take_due_permission_reading(watch, now)) taken.push_back(now);
  }
  return taken;
}

TEST(PermissionWatch, ANotificationAddsReadingsToThosePlanned) {
  PermissionWatch watch;
  plan_permission_checks(watch, 300);
  plan_permission_checks(watch, 600);
  EXPECT_EQ(watch.checks_ms, (std::vector<uint64_t>{550, 850, 900, 1200, 1300, 1600, 1800, 2100}));
  // A notification every 150 ms goes on adding: the readings are never put off.
  PermissionWatch flapping;
  for (uint64_t at = 0; at < 6000; at += 150) plan_permission_checks(flapping, at);
  const std::vector<uint64_t> taken = readings_until(flapping, 0, 1000);
  EXPECT_EQ(taken.front(), 250u);
  EXPECT_GE(taken.size(), 5u);
}

TEST(PermissionWatch, WithoutANotificationItIsReadEveryFiveSecondsAndNoMoreOften) {
  PermissionWatch watch;
  EXPECT_EQ(next_permission_reading(watch), PERMISSION_POLL_MS);
  EXPECT_EQ(readings_until(watch, 0, 3 * PERMISSION_POLL_MS),
            (std::vector<uint64_t>{5000, 10000, 15000}));
  // A reading for another reason puts the slow one off.
  plan_permission_checks(watch, 15100);
  EXPECT_EQ(readings_until(watch, 15001, 21000),
            (std::vector<uint64_t>{15350, 15700, 16100, 16600}));
  EXPECT_EQ(next_permission_reading(watch), 16600 + PERMISSION_POLL_MS);
}

// The slow reading, and only it, follows a change nobody announced: after it the keys held down
// are compared with the keyboard, which the readings planned at the start must not do.
TEST(PermissionWatch, OnlyTheSlowReadingIsMarkedAsSuch) {
  PermissionWatch watch;
  plan_permission_checks(watch, 0);
  for (const uint64_t at : PERMISSION_CHECK_DELAYS_MS) {
    ASSERT_TRUE(take_due_permission_reading(watch, at));
    EXPECT_FALSE(watch.keys_to_compare) << at;
  }
  const uint64_t slow = next_permission_reading(watch);
  EXPECT_FALSE(take_due_permission_reading(watch, slow - 1));
  ASSERT_TRUE(take_due_permission_reading(watch, slow));
  EXPECT_TRUE(watch.keys_to_compare);
}

TEST(PermissionWatch, LeavesOnlyOnANotTrustedReadingConfirmedAfterTheAnswersLag) {
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, bool>> readings;  // time, trusted
    bool leaves;
  } cases[] = {
      {"one reading is not enough", {{600, false}}, false},
      {"confirmed after the lag", {{600, false}, {1200, false}}, true},
      {"too soon to confirm", {{600, false}, {1000, false}}, false},
      {"the permission came back between the two",
       {{850, false}, {1200, true}, {1450, false}},
       false},
      {"a trusted reading starts over",
       {{600, false}, {900, true}, {1000, false}, {1500, false}},
       false},
      {"and the next confirmation counts from the new first",
       {{600, false}, {900, true}, {1000, false}, {1600, false}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionWatch watch;
    PermissionVerdict verdict = PermissionVerdict::Stay;
    for (const auto& [at, trusted] : c.readings) {
      ASSERT_EQ(verdict, PermissionVerdict::Stay) << "left before the reading at " << at;
      verdict = note_permission_reading(watch, trusted, at);
    }
    EXPECT_EQ(verdict == PermissionVerdict::Leave, c.leaves);
  }
}

TEST(PermissionWatch, AFirstNotTrustedReadingPlansTheOneThatConfirmsIt) {
  PermissionWatch watch;
  watch.next_poll_ms = 100'000;
  EXPECT_EQ(note_permission_reading(watch, false, 2000), PermissionVerdict::Stay);
  EXPECT_EQ(next_permission_reading(watch), 2000 + PERMISSION_CONFIRM_MS);
  ASSERT_EQ(readings_until(watch, 2001, 3000), (std::vector<uint64_t>{2600}));
  EXPECT_EQ(note_permission_reading(watch, false, 2600), PermissionVerdict::Leave);
}

}  // namespace
}  // namespace kivo
