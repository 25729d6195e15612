// When the watcher reads its Accessibility permission, and when it believes that it is gone.
#include "watcher/permission_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
    PermissionVerdict verdict = PermissionVerdict::Holds;
    for (const auto& [at, trusted] : c.readings) {
      ASSERT_NE(verdict, PermissionVerdict::Gone) << "left before the reading at " << at;
      verdict = note_permission_reading(watch, trusted, at).verdict;
      EXPECT_EQ(verdict == PermissionVerdict::Holds, trusted) << at;
    }
    EXPECT_EQ(verdict == PermissionVerdict::Gone, c.leaves);
  }
}

TEST(PermissionWatch, AFirstNotTrustedReadingPlansTheOneThatConfirmsIt) {
  PermissionWatch watch;
  watch.next_poll_ms = 100'000;
  EXPECT_EQ(note_permission_reading(watch, false, 2000).verdict, PermissionVerdict::MayBeGone);
  const std::vector<uint64_t> planned = readings_until(watch, 2001, 3000);
  ASSERT_EQ(planned.back(), 2600u);
  // A permission flickering at a steady pace, off at the first reading, is on at one of the
  // others at least, whatever its pace: the doubt ends.
  for (const uint64_t period : {100, 200, 300, 400, 600, 1200}) {
    EXPECT_TRUE(std::any_of(planned.begin(), planned.end(),
                            [period](uint64_t at) { return (at - 2000) % period >= period / 2; }))
        << "every reading at an off moment of a flicker every " << period / 2 << " ms";
  }
  EXPECT_EQ(note_permission_reading(watch, false, 2600).verdict, PermissionVerdict::Gone);
}

// The tap is off from the first reading that says the permission may be gone (on, it would
// hold the user's input), and on again from the first that says it holds; whenever the tap was
// off or a reading said "not trusted", keys may have gone up unseen.
TEST(PermissionWatch, EachReadingSaysWhatBecomesOfTheTapAndTheHeldKeys) {
  struct Reading {
    uint64_t at;
    bool trusted;
    bool system_turned_tap_off = false;  // just before this reading
  };
  struct Step {
    bool tap_off, tap_on, compare_keys;
    bool operator==(const Step&) const = default;
  };
  const Step NOTHING{false, false, false};
  const Step TAP_OFF{true, false, false};
  const Step TAP_ON{false, true, true};
  const Step COMPARE{false, false, true};
  const struct {
    const char* name;
    std::vector<Reading> readings;
    std::vector<Step> steps;
  } cases[] = {
      {"trusted throughout", {{250, true}, {600, true}}, {NOTHING, NOTHING}},
      {"a flicker: off at once, on at the next trusted reading",
       {{250, false}, {600, true}, {1000, true}},
       {TAP_OFF, TAP_ON, NOTHING}},
      {"a second not-trusted reading before the confirmation leaves it off",
       {{250, false}, {600, false}, {1000, true}},
       {TAP_OFF, NOTHING, TAP_ON}},
      {"turned off by the system while the permission holds: on again at once",
       {{250, true, true}},
       {TAP_ON}},
      {"turned off by the system without the permission: left off, on once it holds",
       {{250, false, true}, {600, true}},
       {NOTHING, TAP_ON}},
      {"turned off by the system after a reading turned it off",
       {{250, false}, {600, false, true}, {1000, true}},
       {TAP_OFF, NOTHING, TAP_ON}},
      {"the system's second turning off before the permission came back",
       {{250, false, true}, {600, false, true}, {900, true}},
       {NOTHING, NOTHING, TAP_ON}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.readings.size(), c.steps.size());
    PermissionWatch watch;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      const Reading& reading = c.readings[i];
      if (reading.system_turned_tap_off) note_tap_turned_off(watch);
      const PermissionStep step = note_permission_reading(watch, reading.trusted, reading.at);
      EXPECT_EQ((Step{step.tap_off, step.tap_on, step.compare_keys}), c.steps[i])
          << "the reading at " << reading.at;
    }
  }
  // An announced change, or the slow reading, compares the keys at the next trusted reading,
  // and only once.
  PermissionWatch watch;
  watch.keys_to_compare = true;
  EXPECT_FALSE(note_permission_reading(watch, false, 100).compare_keys);
  EXPECT_TRUE(note_permission_reading(watch, true, 200).compare_keys);
  EXPECT_FALSE(note_permission_reading(watch, true, 300).compare_keys);
  watch.keys_to_compare = true;
  const PermissionStep step = note_permission_reading(watch, true, 400);
  EXPECT_EQ((Step{step.tap_off, step.tap_on, step.compare_keys}), COMPARE);
}

// A key the keyboard shows up while the recogniser holds it down may have its key-up still on
// its way: its press ends only if the keyboard shows it up again a moment later and the tap saw
// none of its events meanwhile.
TEST(PermissionWatch, AKeyReadUpIsReadAgainAndCountsOnlyIfTheTapSawNothingOfIt) {
  PermissionWatch watch;
  EXPECT_FALSE(due_second_key_reading(watch, 0));
  plan_second_key_reading(watch, {40, 38, 49}, 1000);
  EXPECT_FALSE(due_second_key_reading(watch, 1000 + KEY_READ_AGAIN_MS - 1));
  // Its key-up reached the tap after all.
  note_key_event_seen(watch, 38);
  // Another key's events say nothing of these.
  note_key_event_seen(watch, 0);
  const std::optional<std::vector<KeyCode>> due =
      due_second_key_reading(watch, 1000 + KEY_READ_AGAIN_MS);
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, (std::vector<KeyCode>{40, 49}));
  // 49 reads down now; 38 reads up, but its release was seen.
  EXPECT_EQ(end_second_key_reading(watch, {40, 38}), (std::vector<KeyCode>{40}));
  EXPECT_FALSE(due_second_key_reading(watch, 100'000)) << "read again twice";
  // A first reading while another waits: one second reading for both, a moment after the later.
  plan_second_key_reading(watch, {40}, 2000);
  plan_second_key_reading(watch, {38, 40}, 2050);
  EXPECT_FALSE(due_second_key_reading(watch, 2000 + KEY_READ_AGAIN_MS));
  EXPECT_EQ(due_second_key_reading(watch, 2050 + KEY_READ_AGAIN_MS),
            (std::vector<KeyCode>{40, 38}));
  // Nothing read up: nothing to read again.
  PermissionWatch none;
  plan_second_key_reading(none, {}, 3000);
  EXPECT_FALSE(due_second_key_reading(none, 100'000));
}

}  // namespace
}  // namespace kivo
