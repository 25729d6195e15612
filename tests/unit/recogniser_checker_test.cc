// The exhaustive check (recogniser_checker.h) at the depth each table reaches in a few seconds,
// and the check itself shown to catch faults planted into the recogniser, each with a shortest
// sequence. `kivo_recogniser_check` (tests/tools) runs it deeper.
#include "tests/support/recogniser_checker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kivo::model {

// Names the table in the tests' output.
void PrintTo(const CheckTable& table, std::ostream* out) { *out << table.name; }

namespace {

#ifdef KIVO_SANITIZED_BUILD
// A sanitized debug build runs the check some fifty times slower: the same code, shallower.
constexpr int DEPTH_BELOW_FULL = 4;
#else
constexpr int DEPTH_BELOW_FULL = 0;
#endif

// The depth of each table that keeps the whole check near a minute of one core.
int ci_depth(std::string_view table) {
  if (table == "two-chords" || table == "space-and-chord") return 6;
  if (table == "shared-key") return 7;
  return 8;
}

class EveryTable : public testing::TestWithParam<CheckTable> {};

TEST_P(EveryTable, KeepsTheInvariantsInEverySequence) {
  CheckOptions options;
  options.depth = ci_depth(GetParam().name) - DEPTH_BELOW_FULL;
  const CheckReport report = check_table(GetParam(), options);
  ASSERT_TRUE(report.problem.empty()) << report.problem << "\n" << report.counterexample;
  ASSERT_EQ(report.depths.size(), 1u);
  const DepthReport& row = report.depths.back();
  EXPECT_EQ(row.depth, options.depth);
  RecordProperty("states", std::to_string(row.states));
  RecordProperty("runs", std::to_string(row.runs));
  std::printf("%.*s: depth %d, %llu states, %.3g runs, %.1f s\n",
              static_cast<int>(GetParam().name.size()), GetParam().name.data(), row.depth,
              static_cast<unsigned long long>(row.states), row.runs, row.seconds);
}

INSTANTIATE_TEST_SUITE_P(RecogniserCheck, EveryTable, testing::ValuesIn(CHECK_TABLES),
                         [](const testing::TestParamInfo<CheckTable>& info) {
                           std::string name(info.param.name);
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// Faults planted by wrapping one function of the recogniser.
Verdict pass_instead_of_repost(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                               ActionList& actions) {
  const Verdict verdict = decide_key_event(state, event, now_ms, actions);
  return verdict == Verdict::Repost ? Verdict::Pass : verdict;
}

TimerPassRecord timer_forgets_keystrokes(WatcherState& state, uint64_t now_ms,
                                         ActionList& actions) {
  TimerPassRecord record = timer_pass(state, now_ms, actions);
  const size_t dropped = std::erase_if(actions, [](const WatcherAction& action) {
    return action.kind == WatcherAction::Kind::Keystroke;
  });
  // The notes of its key-downs and key-ups, the last ones taken.
  state.posted_keys.resize(state.posted_keys.size() - 2 * dropped);
  return record;
}

Verdict double_writes_twice(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                            ActionList& actions) {
  const size_t first = actions.size();
  const Verdict verdict = decide_key_event(state, event, now_ms, actions);
  for (size_t i = first, end = actions.size(); i < end; ++i) {
    if (actions[i].kind == WatcherAction::Kind::RoleEvent) actions.push_back(actions[i]);
  }
  return verdict;
}

// What the callback gives back is posted ahead of every tap, as the timer's keystrokes are, while
// the key goes on at once.
Verdict gives_back_behind_the_key(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                                  ActionList& actions) {
  const Verdict verdict = decide_key_event(state, event, now_ms, actions);
  for (WatcherAction& action : actions) action.at_tap = false;
  return verdict;
}

// A fresh press of a key held down is swallowed as already down, as if its release could not
// have been missed.
Verdict trusts_a_missed_release(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                                ActionList& actions) {
  if (event.down && !event.repeat) {
    for (const auto& [chord, entry] : state.chord_table) {
      if (chord.key_code == event.key_code && entry.is_down) return Verdict::Swallow;
    }
  }
  return decide_key_event(state, event, now_ms, actions);
}

void ignores_the_keyboard(WatcherState&, const std::vector<KeyCode>&, uint64_t, ActionList&) {}

void fires_holds_blind(WatcherState&, const std::vector<HeldPress>&, uint64_t, ActionList&) {}

// Another key gives back the press that completed a double, as if no gesture had used it.
Verdict types_the_doubles_press(WatcherState& state, const KeyEvent& event, uint64_t now_ms,
                                ActionList& actions) {
  if (event.down && !event.repeat) {
    for (auto& [chord, entry] : state.chord_table) {
      if (chord.key_code != event.key_code) entry.double_fired = false;
    }
  }
  return decide_key_event(state, event, now_ms, actions);
}

struct PlantedFault {
  const char* what;
  Recogniser recogniser;
  std::string_view problem;
  int depth = 5;  // deep enough for its shortest sequence
  size_t table = 0;
};

TEST(RecogniserCheck, FindsPlantedFaultsWithAShortestSequence) {
  Recogniser reposts_pass, timer_drops, double_twice, behind_the_key, missed_release,
      keyboard_ignored, holds_blind, doubles_press_typed;
  reposts_pass.decide_key_event = pass_instead_of_repost;
  timer_drops.timer_pass = timer_forgets_keystrokes;
  double_twice.decide_key_event = double_writes_twice;
  behind_the_key.decide_key_event = gives_back_behind_the_key;
  missed_release.decide_key_event = trusts_a_missed_release;
  keyboard_ignored.end_released_keys = ignores_the_keyboard;
  holds_blind.end_released_presses = fires_holds_blind;
  doubles_press_typed.decide_key_event = types_the_doubles_press;
  const PlantedFault faults[] = {
      {"keys let through ahead of what was posted", reposts_pass,
       "a press reached the application after a later one"},
      {"held-back taps that expire are dropped", timer_drops, "a press of Control+KeyK vanished"},
      {"a double writes its lines twice", double_twice,
       "role lines that are not this chord's double"},
      {"the callback's keystrokes posted behind the key that gave them back", behind_the_key,
       "a press reached the application after a later one"},
      {"a press whose release the tap missed stays down", missed_release,
       "a press of Control+KeyK vanished", 6},
      {"a tap turned on again ignores the keyboard", keyboard_ignored,
       "a press of Control+KeyK vanished"},
      {"a hold fires without asking the keyboard", holds_blind, "a hold fired for a key that is up",
       5, 1},
      {"the press that completed a double is typed when another key goes down", doubles_press_typed,
       "a keystroke given back for a press that fired a gesture"},
  };
  for (const PlantedFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    CheckOptions options;
    options.depth = fault.depth;
    options.recogniser = fault.recogniser;
    const CheckReport report = check_table(CHECK_TABLES[fault.table], options);
    ASSERT_EQ(report.problem, fault.problem) << report.counterexample;
    // Every shallower depth was searched to its end without a violation: none is shorter.
    for (size_t i = 0; i < report.depths.size(); ++i) {
      EXPECT_EQ(report.depths[i].depth, static_cast<int>(i) + 1);
    }
    // The timeline printed is the sequence that breaks the invariant, decision by decision.
    EXPECT_NE(report.counterexample.find("!! " + std::string(fault.problem)), std::string::npos)
        << report.counterexample;
    EXPECT_NE(report.counterexample.find("tap: Control+KeyK down -> swallow"), std::string::npos)
        << report.counterexample;
  }
}

}  // namespace
}  // namespace kivo::model
