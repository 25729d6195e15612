// Random timelines of a user at the keyboard, with the timer passing every 5 ms, checked against
// what must hold whatever the rules decide in detail:
//   1. the application never receives a key-up without its key-down, and no key stays down in it;
//   2. no press of a configured chord vanishes: it reaches the application, is part of a fired
//      gesture, or is given back as a keystroke;
//   3. no role event without the presses that make its gesture;
//   4. once every key is up and 600 ms of timer passes went by, every entry is as it started.
// Reproduce one timeline with KIVO_MODEL_SEED=<seed>.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gesture_script.h"
#include "gestures/recogniser.h"

namespace kivo {
namespace {

constexpr uint64_t FIRST_SEED = 20261216;
constexpr int TIMELINES = 4000;
constexpr uint64_t TICK_MS = 5;
constexpr uint64_t SETTLE_MS = 600;
constexpr int STEPS_PER_TIMELINE = 60;

const char* const GESTURES[] = {
    "double:Control+KeyK", "hold:Control+KeyK", "double:KeyK",        "hold:KeyK",
    "double:Shift+KeyK",   "double:Space",      "hold:Space",         "hold:Shift+Space",
    "double:Control+KeyJ", "hold:Control+KeyJ", "double:Shift+Space",
};
constexpr std::array<KeyCode, 4> KEYS = {40, 38, 49, 37};  // K, J, Space, L (never configured)
constexpr std::array<ModifierSet, 3> MODIFIERS = {MODIFIER_CONTROL, MODIFIER_SHIFT, MODIFIER_ALT};

struct Press {
  KeyCode key_code;
  ModifierSet modifiers;
  bool configured;
  uint64_t down_ms;
  uint64_t down_seq;
  std::optional<uint64_t> up_ms;
  uint64_t up_seq = 0;
  bool accounted = false;
  bool hold_fired = false;
};

class ModelRun {
 public:
  explicit ModelRun(uint64_t seed) : seed_(seed), random_(seed) {}

  // Empty when every invariant held; otherwise what broke.
  std::string run() {
    configure();
    phase_ = random_() % TICK_MS;
    for (int step = 0; step < STEPS_PER_TIMELINE && problem_.empty(); ++step) random_step();
    for (KeyCode key : KEYS) {
      if (problem_.empty() && held_.contains(key)) {
        advance(pick_delay());
        key_event(key, false, false);
      }
    }
    if (problem_.empty()) advance(SETTLE_MS);
    if (problem_.empty()) check_settled();
    return problem_;
  }

  std::string describe() const {
    std::ostringstream out;
    out << "seed " << seed_ << ", invoke " << invoke_.value_or("-") << ", modes "
        << modes_.value_or("-") << "\n"
        << log_.str();
    return out.str();
  }

 private:
  void configure() {
    const size_t count = std::size(GESTURES);
    switch (random_() % 3) {
      case 0:
        invoke_ = GESTURES[random_() % count];
        break;
      case 1:
        modes_ = GESTURES[random_() % count];
        break;
      default:
        invoke_ = GESTURES[random_() % count];
        modes_ = GESTURES[random_() % count];
    }
    Result<GestureTable, CommandError> table = build_gesture_table(invoke_, modes_);
    state_.chord_table = std::move(table).value();
    initial_ = state_.chord_table;
  }

  uint64_t pick_delay() {
    switch (random_() % 4) {
      case 0:
        return random_() % 12;
      case 1:
        return 330 + random_() % 20;
      case 2:
        return 550 + random_() % 20;
      default:
        return random_() % 700;
    }
  }

  void random_step() {
    advance(pick_delay());
    const KeyCode key = KEYS[random_() % KEYS.size()];
    switch (random_() % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        if (!held_.contains(key)) key_event(key, true, false);
        break;
      case 4:
      case 5:
      case 6:
        if (held_.contains(key)) key_event(key, false, false);
        break;
      case 7:
        if (held_.contains(key)) key_event(key, true, true);
        break;
      default:
        modifiers_ ^= MODIFIERS[random_() % MODIFIERS.size()];
        log_ << "  modifiers " << int(modifiers_) << "\n";
    }
  }

  void advance(uint64_t delay) {
    const uint64_t until = now_ + delay;
    uint64_t next = now_ + 1;
    next += (phase_ + TICK_MS - next % TICK_MS) % TICK_MS;
    for (; next <= until && problem_.empty(); next += TICK_MS) {
      now_ = next;
      ActionList actions;
      timer_pass(state_, now_, actions);
      if (!actions.empty()) log_ << now_ << " timer -> " << show(actions) << "\n";
      check_timer_roles(actions);
      perform(actions);
    }
    now_ = until;
  }

  void key_event(KeyCode key, bool down, bool repeat) {
    const bool caps = random_() % 8 == 0;
    const uint64_t flags = event_flags_from_modifiers(modifiers_) | (caps ? 0x10000 : 0);
    const KeyEvent event{key, flags, repeat, down};
    ActionList actions;
    const Verdict verdict = decide_key_event(state_, event, now_, actions);
    log_ << now_ << (down ? (repeat ? " repeat " : " down ") : " up ") << key << "/"
         << int(modifiers_) << " -> " << (verdict == Verdict::Pass ? "pass" : "swallow") << " "
         << show(actions) << "\n";
    ++seq_;

    Press* press = nullptr;
    if (down && !repeat) {
      held_[key] = presses_.size();
      const bool configured = state_.chord_table.contains(Chord{key, modifiers_});
      presses_.push_back({key, modifiers_, configured, now_, seq_, std::nullopt, 0, false, false});
      last_fresh_down_seq_[key] = seq_;
      press = &presses_.back();
      check_double_roles(*press, actions);
      if (verdict == Verdict::Pass) press->accounted = true;
    } else if (down) {
      if (!role_events(actions).empty()) fault("role event on a repeat");
    } else {
      if (!role_events(actions).empty()) fault("role event on a release");
      Press& released = presses_[held_[key]];
      released.up_ms = now_;
      released.up_seq = seq_;
      last_release_[key] = held_[key];
      held_.erase(key);
    }

    perform(actions);
    if (verdict == Verdict::Pass) {
      if (down) {
        app_down_[key] = true;
      } else if (!app_down_[key]) {
        fault("the application received a key-up without its key-down");
      } else {
        app_down_[key] = false;
      }
    }
  }

  static ActionList role_events(const ActionList& actions) {
    ActionList roles;
    for (const WatcherAction& action : actions) {
      if (action.kind == WatcherAction::Kind::RoleEvent) roles.push_back(action);
    }
    return roles;
  }

  ActionList expected_roles(Chord chord, GestureKind kind) const {
    ActionList roles;
    role_events_for(initial_.at(chord), kind, roles);
    return roles;
  }

  void check_double_roles(Press& press, const ActionList& actions) {
    const ActionList roles = role_events(actions);
    if (roles.empty()) return;
    const Chord chord{press.key_code, press.modifiers};
    if (!press.configured || roles != expected_roles(chord, GestureKind::Double)) {
      return fault("role events that do not belong to this press");
    }
    const auto last = last_release_.find(press.key_code);
    if (last == last_release_.end()) return fault("a double with no earlier press");
    Press& first = presses_[last->second];
    if (first.modifiers != press.modifiers) return fault("a double of two different chords");
    if (elapsed_ms(*first.up_ms, press.down_ms) > DOUBLE_TAP_WINDOW_MS) {
      return fault("a double after the window");
    }
    for (const auto& [key, seq] : last_fresh_down_seq_) {
      if (key != press.key_code && seq > first.up_seq) {
        return fault("a double across another key's press");
      }
    }
    first.accounted = press.accounted = true;
  }

  // Each role event of a pass must be the hold of a press that is held, long enough, untouched
  // by other keys, and that has not fired before.
  void check_timer_roles(const ActionList& actions) {
    const ActionList roles = role_events(actions);
    if (roles.empty()) return;
    std::vector<Press*> candidates;
    for (const auto& [key, index] : held_) {
      Press& press = presses_[index];
      bool untouched = true;
      for (const auto& [other, seq] : last_fresh_down_seq_) {
        if (other != key && seq > press.down_seq) untouched = false;
      }
      if (press.configured && !press.hold_fired && untouched &&
          elapsed_ms(press.down_ms, now_) >= HOLD_DELAY_MS) {
        candidates.push_back(&press);
      }
    }
    // One or two candidates: try each one alone, then both in either order.
    std::vector<std::vector<Press*>> choices;
    for (Press* press : candidates) choices.push_back({press});
    if (candidates.size() == 2) {
      choices.push_back({candidates[0], candidates[1]});
      choices.push_back({candidates[1], candidates[0]});
    }
    for (const auto& choice : choices) {
      ActionList expected;
      for (Press* press : choice) {
        const ActionList more =
            expected_roles({press->key_code, press->modifiers}, GestureKind::Hold);
        expected.insert(expected.end(), more.begin(), more.end());
      }
      if (expected == roles) {
        for (Press* press : choice) press->hold_fired = press->accounted = true;
        return;
      }
    }
    fault("a hold fired without a press held long enough");
  }

  void perform(const ActionList& actions) {
    for (const WatcherAction& action : actions) {
      if (action.kind != WatcherAction::Kind::Keystroke) continue;
      if (action.chord == SPACE_CHORD || !initial_.contains(action.chord)) {
        return fault("a keystroke given back for no configured chord");
      }
      for (Press& press : presses_) {
        if (!press.accounted && press.key_code == action.chord.key_code &&
            press.modifiers == action.chord.modifiers) {
          press.accounted = true;
          break;
        }
      }
      app_down_[action.chord.key_code] = false;  // a complete down and up
    }
  }

  void check_settled() {
    for (const Press& press : presses_) {
      if (press.configured && !press.accounted) {
        return fault("a press at " + std::to_string(press.down_ms) + " vanished");
      }
    }
    for (const auto& [key, down] : app_down_) {
      if (down) return fault("key " + std::to_string(key) + " stays down in the application");
    }
    for (const auto& [chord, entry] : state_.chord_table) {
      if (entry.pending_tap_ms || entry.hold_started_ms || entry.is_down || entry.hold_fired ||
          entry.double_fired || entry.interrupted) {
        return fault("an entry did not return to its initial state");
      }
    }
    if (!state_.consumed_keys.empty()) fault("consumed keys remain");
  }

  void fault(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  static std::string show(const ActionList& actions) {
    std::ostringstream out;
    for (const WatcherAction& action : actions) {
      PrintTo(action, &out);
      out << "; ";
    }
    return out.str();
  }

  uint64_t seed_;
  std::mt19937_64 random_;
  std::optional<std::string> invoke_, modes_;
  WatcherState state_;
  GestureTable initial_;
  uint64_t now_ = 1000;
  uint64_t phase_ = 0;
  uint64_t seq_ = 0;
  ModifierSet modifiers_ = 0;
  std::map<KeyCode, size_t> held_;          // physical key -> its press
  std::map<KeyCode, size_t> last_release_;  // physical key -> its last released press
  std::map<KeyCode, uint64_t> last_fresh_down_seq_;
  std::map<KeyCode, bool> app_down_;
  std::vector<Press> presses_;
  std::ostringstream log_;
  std::string problem_;
};

TEST(RecogniserModel, RandomTimelinesKeepTheInvariants) {
  uint64_t first = FIRST_SEED;
  int count = TIMELINES;
  if (const char* seed = std::getenv("KIVO_MODEL_SEED")) {
    first = std::strtoull(seed, nullptr, 10);
    count = 1;
  }
  for (int i = 0; i < count; ++i) {
    ModelRun run(first + i);
    const std::string problem = run.run();
    if (!problem.empty()) {
      ADD_FAILURE() << problem << "\n" << run.describe();
      return;
    }
  }
}

}  // namespace
}  // namespace kivo
