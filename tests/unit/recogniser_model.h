// Random timelines of a user at the keyboard, with the timer passing every 5 ms, checked against
// what must hold whatever the rules decide in detail. The user's events enter an input stream
// and reach the tap in order, sometimes several waiting at once; what the watcher posts (the
// keystrokes it gives back, the keys it reposts) enters the stream behind them and comes back
// through the tap. What the tap passes is what the application receives.
//   1. the application never receives a key-up or a repeat without its key-down, and no key
//      stays down in it;
//   2. the application receives every key in the order pressed: the user's events that reach it
//      come in the order they were made, and each press first reaches it (as itself or as the
//      keystroke that gives it back) after every press before it that reaches it at all;
//   3. no press of a configured chord vanishes: it reaches the application, is part of a fired
//      gesture, or is given back as a keystroke;
//   4. no role event without the presses that make its gesture;
//   5. once every key is up, everything posted has come back and 600 ms of timer passes went by,
//      every entry is as it started and nothing is noted as on its way.
// Shared by the randomized unit test and the fuzz target, which differ only in their choices.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gestures/recogniser.h"

namespace kivo::model {

inline constexpr uint64_t TICK_MS = 5;
inline constexpr uint64_t SETTLE_MS = 600;
// The longest an event waits in the stream before the tap takes it; far below
// POSTED_KEY_TIMEOUT_MS, as on a machine that keeps up.
inline constexpr uint64_t MAX_WAIT_MS = 20;

// K, J, Space, and L, which no gesture names.
inline constexpr std::array<KeyCode, 4> KEYS = {40, 38, 49, 37};
inline constexpr std::string_view KEY_NAMES[] = {"KeyK", "KeyJ", "Space"};
inline constexpr std::array<ModifierSet, 3> MODIFIERS = {MODIFIER_CONTROL, MODIFIER_SHIFT,
                                                         MODIFIER_ALT};
inline constexpr std::string_view MODIFIER_NAMES[] = {"Control", "Shift", "Alt"};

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
  bool arrived = false;  // the application has received it, or its given-back keystroke
};

// An event in the input stream.
struct Queued {
  KeyEvent event;
  bool own = false;             // posted by the watcher: carries its tag
  uint64_t user_seq = 0;        // the user's event it is, or is a copy of; 0 for keystrokes
  std::optional<size_t> press;  // the press it belongs to or gives back, if any
  uint64_t queued_ms = 0;
};

// The choices of one timeline: random numbers, or the bytes of a fuzzer's input.
class ModelChoices {
 public:
  virtual ~ModelChoices() = default;
  virtual uint64_t next() = 0;
  // True once a finite source has nothing more to give; the timeline then comes to its end.
  virtual bool exhausted() const { return false; }
};

class ModelRun {
 public:
  explicit ModelRun(ModelChoices& choices) : choices_(choices) {}

  // Empty when every invariant held; otherwise what broke.
  std::string run(int max_steps) {
    configure();
    phase_ = choose() % TICK_MS;
    for (int step = 0; step < max_steps && !choices_.exhausted() && problem_.empty(); ++step) {
      random_step();
    }
    for (KeyCode key : KEYS) {
      if (problem_.empty() && physically_held_.contains(key)) {
        advance(pick_delay());
        user_event(key, false, false);
      }
    }
    deliver_all();
    if (problem_.empty()) advance(SETTLE_MS);
    deliver_all();
    if (problem_.empty()) check_settled();
    return problem_;
  }

  std::string describe() const {
    std::ostringstream out;
    out << "invoke " << invoke_.value_or("-") << ", modes " << modes_.value_or("-") << "\n"
        << log_.str();
    return out.str();
  }

 private:
  uint64_t choose() { return choices_.next(); }

  // A double or a hold of K, J or Space with any of the modifiers the timeline presses.
  std::string random_gesture() {
    std::string text = choose() % 2 ? "double:" : "hold:";
    const uint64_t modifiers = choose();
    for (size_t i = 0; i < std::size(MODIFIER_NAMES); ++i) {
      if (modifiers & (1u << i)) (text += MODIFIER_NAMES[i]) += '+';
    }
    return text += KEY_NAMES[choose() % std::size(KEY_NAMES)];
  }

  void configure() {
    switch (choose() % 3) {
      case 0:
        invoke_ = random_gesture();
        break;
      case 1:
        modes_ = random_gesture();
        break;
      default:
        invoke_ = random_gesture();
        modes_ = random_gesture();
    }
    Result<GestureTable, CommandError> table = build_gesture_table(invoke_, modes_);
    state_.chord_table = std::move(table).value();
    initial_ = state_.chord_table;
  }

  uint64_t pick_delay() {
    switch (choose() % 4) {
      case 0:
        return choose() % 12;
      case 1:
        return 330 + choose() % 20;
      case 2:
        return 550 + choose() % 20;
      default:
        return choose() % 700;
    }
  }

  void random_step() {
    advance(pick_delay());
    const KeyCode key = KEYS[choose() % KEYS.size()];
    switch (choose() % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        if (!physically_held_.contains(key)) user_event(key, true, false);
        break;
      case 4:
      case 5:
      case 6:
        if (physically_held_.contains(key)) user_event(key, false, false);
        break;
      case 7:
        if (physically_held_.contains(key)) user_event(key, true, true);
        break;
      default: {
        // Half the time exactly the modifiers of a configured chord, which a toggle rarely hits.
        auto chord = initial_.begin();
        std::advance(chord, static_cast<std::ptrdiff_t>(choose() % initial_.size()));
        modifiers_ = choose() % 2 ? chord->first.modifiers
                                  : modifiers_ ^ MODIFIERS[choose() % MODIFIERS.size()];
        log_ << "  modifiers " << int(modifiers_) << "\n";
      }
    }
    // Often the tap takes everything at once; sometimes only the first event, or nothing yet, so
    // that later events queue up behind what is waiting or on its way.
    switch (choose() % 4) {
      case 0:
        break;
      case 1:
        deliver(1);
        break;
      default:
        deliver(stream_.size());
    }
  }

  void advance(uint64_t delay) {
    const uint64_t until = now_ + delay;
    uint64_t next = now_ + 1;
    next += (phase_ + TICK_MS - next % TICK_MS) % TICK_MS;
    for (; next <= until && problem_.empty(); next += TICK_MS) {
      now_ = next;
      // Nothing waits long: by the tick after MAX_WAIT_MS the tap has taken it.
      if (!stream_.empty() && now_ - stream_.front().queued_ms >= MAX_WAIT_MS) deliver_all();
      ActionList actions;
      timer_pass(state_, now_, actions);
      if (!actions.empty()) log_ << now_ << " timer -> " << show(actions) << "\n";
      check_timer_roles(actions);
      perform(actions);
    }
    now_ = until;
  }

  // The user makes an event; it waits in the stream for the tap.
  void user_event(KeyCode key, bool down, bool repeat) {
    const bool caps = choose() % 8 == 0;
    const uint64_t flags = event_flags_from_modifiers(modifiers_) | (caps ? 0x10000 : 0);
    if (down && !repeat) physically_held_.insert(key);
    if (!down) physically_held_.erase(key);
    stream_.push_back({KeyEvent{key, flags, repeat, down}, false, 0, std::nullopt, now_});
  }

  void deliver_all() {
    while (!stream_.empty() && problem_.empty()) deliver(stream_.size());
  }

  // The tap takes up to `count` events; what it posts meanwhile queues behind the rest.
  void deliver(size_t count) {
    for (; count > 0 && !stream_.empty() && problem_.empty(); --count) {
      const Queued item = stream_.front();
      stream_.pop_front();
      if (item.own) {
        note_own_key_event(state_, item.event);
        log_ << now_ << " back " << describe(item.event) << "\n";
        receive(item);
      } else {
        decide(item.event);
      }
    }
  }

  // The tap takes the user's event.
  void decide(const KeyEvent& event) {
    const KeyCode key = event.key_code;
    const bool down = event.down, repeat = event.repeat;
    const ModifierSet modifiers = modifiers_from_event_flags(event.flags);
    ActionList actions;
    const Verdict verdict = decide_key_event(state_, event, now_, actions);
    log_ << now_ << " " << describe(event) << " -> " << show(verdict) << " " << show(actions)
         << "\n";
    ++seq_;

    std::optional<size_t> press_index;
    if (down && !repeat) {
      press_index = held_[key] = presses_.size();
      const bool configured = state_.chord_table.contains(Chord{key, modifiers});
      presses_.push_back({key, modifiers, configured, now_, seq_, std::nullopt, 0});
      last_fresh_down_seq_[key] = seq_;
      Press& press = presses_.back();
      check_double_roles(press, actions);
      if (verdict != Verdict::Swallow) press.accounted = true;
    } else if (down) {
      press_index = held_[key];
      if (!role_events(actions).empty()) fault("role event on a repeat");
    } else {
      press_index = held_[key];
      if (!role_events(actions).empty()) fault("role event on a release");
      Press& released = presses_[held_[key]];
      released.up_ms = now_;
      released.up_seq = seq_;
      last_release_[key] = held_[key];
      held_.erase(key);
    }

    perform(actions);
    const Queued self{event, true, seq_, press_index, now_};
    if (verdict == Verdict::Pass) receive(self);
    if (verdict == Verdict::Repost) stream_.push_back(self);
  }

  // The application receives an event the tap passed.
  void receive(const Queued& item) {
    const KeyCode key = item.event.key_code;
    if (item.user_seq != 0) {
      if (item.user_seq <= received_seq_) {
        return fault("the application received a key out of the order it was typed");
      }
      received_seq_ = item.user_seq;
    }
    if (item.press && item.event.down && !presses_[*item.press].arrived) {
      if (last_arrived_ && *item.press < *last_arrived_) {
        return fault("a press reached the application before an earlier one");
      }
      presses_[*item.press].arrived = true;
      last_arrived_ = item.press;
    }
    if (item.event.down && !item.event.repeat) {
      app_down_[key] = true;
    } else if (!app_down_[key]) {
      fault(item.event.down ? "the application received a repeat without its key-down"
                            : "the application received a key-up without its key-down");
    } else if (!item.event.down) {
      app_down_[key] = false;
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

  // Keystrokes are posted: their key-down and key-up enter the stream.
  void perform(const ActionList& actions) {
    for (const WatcherAction& action : actions) {
      if (action.kind != WatcherAction::Kind::Keystroke) continue;
      if (action.chord == SPACE_CHORD || !initial_.contains(action.chord)) {
        return fault("a keystroke given back for no configured chord");
      }
      std::optional<size_t> given_back;
      for (size_t i = 0; i < presses_.size(); ++i) {
        Press& press = presses_[i];
        if (!press.accounted && press.key_code == action.chord.key_code &&
            press.modifiers == action.chord.modifiers) {
          press.accounted = true;
          given_back = i;
          break;
        }
      }
      const uint64_t flags = event_flags_from_modifiers(action.chord.modifiers);
      for (bool down : {true, false}) {
        stream_.push_back(
            {KeyEvent{action.chord.key_code, flags, false, down}, true, 0, given_back, now_});
      }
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
    if (!state_.consumed_keys.empty()) return fault("consumed keys remain");
    if (!state_.posted_keys.empty()) fault("posted keys noted as on their way remain");
  }

  void fault(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  static std::string describe(const KeyEvent& event) {
    std::ostringstream out;
    out << (event.down ? (event.repeat ? "repeat " : "down ") : "up ") << event.key_code << "/"
        << int(modifiers_from_event_flags(event.flags));
    return out.str();
  }

  static const char* show(Verdict verdict) {
    switch (verdict) {
      case Verdict::Pass:
        return "pass";
      case Verdict::Swallow:
        return "swallow";
      case Verdict::Repost:
        return "repost";
    }
    return "?";
  }

  static std::string show(const ActionList& actions) {
    std::ostringstream out;
    for (const WatcherAction& action : actions) {
      switch (action.kind) {
        case WatcherAction::Kind::RoleEvent:
          out << (action.role == GestureRole::Invoke ? "invoke" : "modes");
          break;
        case WatcherAction::Kind::CancelEvent:
          out << "cancel";
          break;
        case WatcherAction::Kind::SelectEvent:
          out << "select " << int(action.number);
          break;
        case WatcherAction::Kind::Keystroke:
          out << "keystroke " << action.chord.key_code << "/" << int(action.chord.modifiers);
      }
      out << "; ";
    }
    return out.str();
  }

  ModelChoices& choices_;
  std::optional<std::string> invoke_, modes_;
  WatcherState state_;
  GestureTable initial_;
  uint64_t now_ = 1000;
  uint64_t phase_ = 0;
  uint64_t seq_ = 0;
  ModifierSet modifiers_ = 0;
  std::set<KeyCode> physically_held_;  // as the user has them, ahead of the tap
  std::deque<Queued> stream_;
  std::map<KeyCode, size_t> held_;          // key as the tap has seen it -> its press
  std::map<KeyCode, size_t> last_release_;  // physical key -> its last released press
  std::map<KeyCode, uint64_t> last_fresh_down_seq_;
  std::map<KeyCode, bool> app_down_;
  uint64_t received_seq_ = 0;           // the last of the user's events the application received
  std::optional<size_t> last_arrived_;  // the last press that first reached the application
  std::vector<Press> presses_;
  std::ostringstream log_;
  std::string problem_;
};

}  // namespace kivo::model
