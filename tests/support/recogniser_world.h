// The recogniser in the world it serves: the user's keyboard, the input stream through the tap,
// the timer passing every TICK_MS, and the application behind the tap. The user's events enter
// the stream and reach the tap in order. What the tap callback gives back is posted at the tap
// and reaches the application at once, ahead of the event the callback returns; what the
// watcher posts otherwise (the keystrokes of the timer and of a re-enabled tap, the copies of the
// keys it reposts) enters the stream behind what is already waiting and comes back through the
// tap. What the tap passes, what it posts and what comes back is what the application receives.
// The tap may miss a key-up, which then reaches the application straight (the system had the tap
// off, or Secure Input hid it), and the system may then turn the tap on again, when the watcher
// compares what it holds down with the keyboard; the timer asks the keyboard too before it fires
// a hold. recogniser_invariants.h holds what must hold.
//
// Shared by the randomized model test, its fuzz target and the exhaustive checker, which differ
// only in how they choose the steps.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gestures/recogniser.h"
#include "tests/support/recogniser_invariants.h"

namespace kivo::model {

inline constexpr uint64_t TICK_MS = 5;
// The longest an event waits in the stream: at the first timer pass after it has waited this
// long, the tap has taken it and everything behind it. Far below POSTED_KEY_TIMEOUT_MS, as on a
// machine that keeps up.
inline constexpr uint64_t MAX_WAIT_MS = 20;
// Longer than every delay of the rules, the posted keys' timeout included.
inline constexpr uint64_t LONG_QUIET_MS = 2000;

// K, J and Space, which the tests' gestures name; L, the digit 1 and Escape, which they do not.
inline constexpr std::array<KeyLabel, 6> WORLD_KEYS = {{
    {40, "KeyK"},
    {38, "KeyJ"},
    {SPACE_KEY_CODE, "Space"},
    {37, "KeyL"},
    {PICKER_DIGIT_KEYS[0].key_code, "Digit1"},
    {ESCAPE_KEY_CODE, "Escape"},
}};
inline constexpr size_t GESTURE_KEYS = 3;   // the first ones
inline constexpr size_t UNRELATED_KEY = 3;  // L

// The functions under test. A test of the checker wraps one to plant a fault.
struct Recogniser {
  Verdict (*decide_key_event)(WatcherState&, const KeyEvent&, uint64_t,
                              ActionList&) = kivo::decide_key_event;
  bool (*decide_mouse_down)(const WatcherState&) = kivo::decide_mouse_down;
  TimerPassRecord (*timer_pass)(WatcherState&, uint64_t, ActionList&) = kivo::timer_pass;
  void (*note_own_key_event)(WatcherState&, const KeyEvent&) = kivo::note_own_key_event;
  void (*end_released_keys)(WatcherState&, const std::vector<KeyCode>&, uint64_t,
                            ActionList&) = kivo::end_released_keys;
  void (*end_released_presses)(WatcherState&, const std::vector<HeldPress>&, uint64_t,
                               ActionList&) = kivo::end_released_presses;
};

// The gestures and the keys the user may touch (every chord key among them).
struct WorldConfig {
  std::optional<std::string> invoke, modes;
  GestureTable table;
  std::vector<KeyLabel> keys;  // at most MAX_KEYS
  Recogniser recogniser;
};

// Empty when a gesture text does not parse, a chord's key is not among the keys, or there are
// too many keys.
inline std::optional<WorldConfig> make_world_config(std::optional<std::string> invoke,
                                                    std::optional<std::string> modes,
                                                    std::vector<KeyLabel> keys) {
  Result<GestureTable, CommandError> table = build_gesture_table(invoke, modes);
  if (!table.ok() || keys.size() > MAX_KEYS) return std::nullopt;
  for (const auto& entry : table.value()) {
    const KeyCode key_code = entry.first.key_code;
    if (std::none_of(keys.begin(), keys.end(),
                     [key_code](const KeyLabel& key) { return key.key_code == key_code; })) {
      return std::nullopt;
    }
  }
  return WorldConfig{std::move(invoke), std::move(modes), std::move(table).value(), std::move(keys),
                     Recogniser{}};
}

// One thing that happens. The user's steps, the passing of time and the system's (Miss: the tap
// misses the user's key-up at the head of the stream; Enable: the system turns the tap on again
// after it missed something) are chosen from outside; Deliver (the tap takes the event at the
// head of the stream) and Tick (the timer pass that is due at this very millisecond) are the
// machine's.
struct Step {
  enum class Kind : uint8_t {
    Down,
    Repeat,
    Up,
    Click,
    PickerOn,
    PickerOff,
    Wait,
    Miss,
    Enable,
    Deliver,
    Tick
  };
  Kind kind = Kind::Deliver;
  KeyCode key_code = 0;
  uint64_t flags = 0;  // CGEventFlags of a key event
  uint64_t ms = 0;     // Wait
};

class World {
 public:
  static constexpr uint64_t START_MS = 1000;

  // The first timer pass comes 1 to TICK_MS ms after the start. `config` outlives the world.
  World(const WorldConfig& config, uint64_t first_tick_in)
      : config_(&config),
        keys_(config.table, config.keys),
        invariants_(keys_),
        next_tick_(START_MS + first_tick_in) {
    state_.chord_table = config.table;
  }

  // Replays steps from the start with every decision written to `log`; gives the problem.
  static std::string replay(const WorldConfig& config, uint64_t first_tick_in,
                            const std::vector<Step>& steps, std::ostream& log) {
    World world(config, first_tick_in);
    world.log_ = &log;
    log << "invoke " << config.invoke.value_or("-") << ", modes " << config.modes.value_or("-")
        << "; first timer pass at +" << first_tick_in << " ms\n";
    for (const Step& step : steps) {
      if (!world.problem().empty()) break;
      world.apply(step);
    }
    if (!world.problem().empty()) log << "  !! " << world.problem() << "\n";
    return world.problem();
  }

  // REQUIRES: the step is possible: a key goes up or repeats only while held and down only
  // while up, Deliver only while the stream holds an event, Tick only while one is due.
  void apply(const Step& step) {
    trace_.push_back(step);
    if (!is_machine_step(step)) ++user_steps_;
    first_line_of_step_ = true;
    switch (step.kind) {
      case Step::Kind::Down:
      case Step::Kind::Repeat:
      case Step::Kind::Up:
        user_key(step);
        break;
      case Step::Kind::Click:
        click();
        break;
      case Step::Kind::PickerOn:
      case Step::Kind::PickerOff:
        state_.picker_active = step.kind == Step::Kind::PickerOn;
        if (log_) {
          *log_ << stamp() << "parent: picker " << (state_.picker_active ? "on" : "off") << "\n";
        }
        break;
      case Step::Kind::Wait:
        wait(step.ms);
        break;
      case Step::Kind::Miss:
        miss();
        break;
      case Step::Kind::Enable:
        enable();
        break;
      case Step::Kind::Deliver:
        deliver();
        break;
      case Step::Kind::Tick:
        tick();
        break;
    }
    if (problem().empty() && stream_.empty()) invariants_.quiet(held_);
    invariants_.collect(now_);
  }

  static bool is_machine_step(const Step& step) {
    return step.kind == Step::Kind::Deliver || step.kind == Step::Kind::Tick;
  }

  const std::string& problem() const { return invariants_.problem(); }
  const std::vector<Step>& trace() const { return trace_; }
  uint64_t now() const { return now_; }
  bool tick_due() const { return next_tick_ == now_; }
  bool picker_active() const { return state_.picker_active; }
  bool stream_empty() const { return stream_.empty(); }
  // The event at the head of the stream was posted by the watcher.
  bool own_event_first() const { return !stream_.empty() && stream_.front().own; }
  // The tap may miss the event at the head of the stream: a key-up of the user's, with nothing
  // the watcher posted on its way (a key-up passing straight ahead of its own key-down's copy
  // would be the system's disorder, which no watcher can mend).
  bool may_miss() const {
    return !stream_.empty() && !stream_.front().event.down &&
           std::none_of(stream_.begin(), stream_.end(),
                        [](const Queued& item) { return item.own; });
  }
  // The tap missed a key-up that the watcher has not yet learned of.
  bool missed_unseen() const { return missed_ != 0; }
  // The user's events the tap has not yet taken.
  size_t waiting_user_events() const {
    return std::count_if(stream_.begin(), stream_.end(),
                         [](const Queued& item) { return !item.own; });
  }
  bool held(KeyCode key_code) const { return held_ & keys_.bit(key_code); }
  // The flags a held key went down with, which its auto-repeat carries.
  uint64_t held_flags(KeyCode key_code) const {
    const uint8_t k = keys_.index(key_code);
    return k < MAX_KEYS ? held_flags_[k] : 0;
  }

  // The instants at which a rule changes its mind: the end of a held-back tap's window and the
  // moment a hold is due, as the recogniser's state has them.
  void thresholds(std::vector<uint64_t>& out) const {
    for (const auto& [chord, entry] : state_.chord_table) {
      if (entry.pending_tap_ms) out.push_back(*entry.pending_tap_ms + DOUBLE_TAP_WINDOW_MS);
      if (entry.hold_started_ms) out.push_back(*entry.hold_started_ms + HOLD_DELAY_MS);
    }
  }

  // A canonical encoding of everything that decides what can happen from here: the
  // recogniser's state, the timer's phase, the keyboard, the stream, and what the invariants
  // follow, with every time made relative to now and capped where larger ages no longer differ.
  // Worlds with equal encodings go on alike.
  void encode(std::string& bytes) const {
    bytes.clear();
    Encoder out(bytes);
    out.put(next_tick_ - now_);
    out.put(state_.picker_active);
    uint8_t consumed = 0;
    for (KeyCode key_code : state_.consumed_keys) consumed |= keys_.bit(key_code);
    out.put(consumed);
    for (const auto& [chord, entry] : state_.chord_table) {
      // Past these ages a stamp compares, and offers thresholds, as any older one would.
      out.put_age(entry.pending_tap_ms, now_, DOUBLE_TAP_WINDOW_MS + 1);
      out.put_age(entry.hold_started_ms, now_, HOLD_DELAY_MS + 1);
      out.put_flags({entry.is_down, entry.hold_fired, entry.double_fired, entry.interrupted});
    }
    out.put(state_.posted_keys.size());
    for (const PostedKey& posted : state_.posted_keys) {
      out.put(keys_.index(posted.key_code));
      out.put(posted.down);
      out.put_age(posted.posted_ms, now_, POSTED_KEY_TIMEOUT_MS);
    }
    out.put(held_);
    out.put(delivered_down_);
    out.put(missed_);
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (held_ & (1u << k)) {
        out.put(keys_.chord_class(keys_.key_code(static_cast<uint8_t>(k)),
                                  modifiers_from_event_flags(held_flags_[k])));
      }
    }
    out.put(stream_.size());
    for (const Queued& item : stream_) {
      out.put(keys_.index(item.event.key_code));
      out.put(keys_.chord_class(item.event.key_code, modifiers_from_event_flags(item.event.flags)));
      out.put_flags(
          {item.own, item.event.down, item.event.repeat, invariants_.overtaken(item.user_seq)});
      out.put(invariants_.press_number(item.press));
      out.put(user_rank(item.user_seq));
      out.put_age(item.queued_ms, now_, MAX_WAIT_MS);
    }
    invariants_.encode(out, now_);
  }

 private:
  using PressId = Invariants::PressId;

  struct Queued {
    KeyEvent event;
    bool own = false;       // posted by the watcher: it carries the tag
    uint32_t user_seq = 0;  // the user's event it is, or is a copy of; 0 for keystrokes
    PressId press = Invariants::NO_PRESS;  // a key-down's press: the one it is, or gives back
    uint64_t queued_ms = 0;
  };

  // The rank of a user's event among those in the stream; 0 for none.
  uint64_t user_rank(uint32_t seq) const {
    if (seq == 0) return 0;
    return 1 + std::count_if(stream_.begin(), stream_.end(), [seq](const Queued& item) {
             return item.user_seq != 0 && item.user_seq < seq;
           });
  }

  // The user makes an event; it waits in the stream for the tap.
  void user_key(const Step& step) {
    const bool down = step.kind != Step::Kind::Up, repeat = step.kind == Step::Kind::Repeat;
    const KeyEvent event{step.key_code, step.flags, repeat, down};
    if (log_) *log_ << stamp() << "user: " << keys_.describe(event) << "\n";
    const uint8_t k = keys_.index(step.key_code);
    if (k == MAX_KEYS) return invariants_.fault("a key the world does not know");
    if (down && !repeat) {
      held_ |= keys_.bit(step.key_code);
      held_flags_[k] = step.flags;
    }
    if (!down) held_ &= static_cast<uint8_t>(~keys_.bit(step.key_code));
    stream_.push_back({event, false, ++last_seq_, Invariants::NO_PRESS, now_});
  }

  // A click is decided as it is made: it reads only whether the picker is shown, which changes
  // only by control lines, never by what the tap takes, so its place in the stream is no matter.
  void click() {
    const bool pointer = config_->recogniser.decide_mouse_down(state_);
    if (log_) *log_ << stamp() << "user clicks; tap: pass" << (pointer ? "; pointer" : "") << "\n";
    invariants_.clicked(pointer, state_.picker_active);
  }

  // Time passes: every timer pass before `ms` from now runs; one due at the end is left due, so
  // that an event at that millisecond may come before or after it.
  void wait(uint64_t ms) {
    const uint64_t until = now_ + ms;
    if (log_) *log_ << stamp() << "... " << ms << " ms pass\n";
    while (next_tick_ < until && problem().empty()) {
      now_ = next_tick_;
      // Nothing waits long: by now the tap has taken it, and everything behind it.
      if (!stream_.empty() && now_ - stream_.front().queued_ms >= MAX_WAIT_MS) {
        while (!stream_.empty() && problem().empty()) deliver();
      }
      if (problem().empty()) tick();
    }
    now_ = until;
    // A key-up the watcher never learned of leaves its press held as far as it knows, until the
    // key goes down again or the system turns the tap on again: nothing settles before.
    if (ms < LONG_QUIET_MS || held_ != 0 || missed_ != 0 || !problem().empty()) return;
    if (!stream_.empty()) return invariants_.fault("events still on their way after a long quiet");
    invariants_.settled(state_);
  }

  // The tap misses the key-up at the head of the stream: it reaches the application straight.
  void miss() {
    const Queued item = stream_.front();
    stream_.erase(stream_.begin());
    if (log_) *log_ << stamp() << "tap misses " << keys_.describe(item.event) << "\n";
    const uint8_t bit = keys_.bit(item.event.key_code);
    delivered_down_ &= static_cast<uint8_t>(~bit);
    missed_ |= bit;
    invariants_.received(item.event, item.user_seq, Invariants::NO_PRESS, true);
  }

  // The system turns the tap on again after it missed something: the watcher ends every press
  // it holds on a key that is up, as the keyboard now is.
  void enable() {
    std::vector<KeyCode> up;
    for (const KeyCode key_code : keys_to_recheck(state_)) {
      if (!(delivered_down_ & keys_.bit(key_code))) up.push_back(key_code);
    }
    for (size_t k = 0; k < keys_.size(); ++k) {
      const KeyCode key_code = keys_.key_code(static_cast<uint8_t>(k));
      if (!(delivered_down_ & keys_.bit(key_code))) invariants_.release_learned(key_code, now_);
    }
    missed_ = 0;
    ActionList actions;
    config_->recogniser.end_released_keys(state_, up, now_, actions);
    if (log_) *log_ << stamp() << "tap enabled again" << show(actions) << "\n";
    invariants_.enabled_again(actions);
    post_keystrokes(actions);
  }

  // The tap takes the event at the head of the stream.
  void deliver() {
    const Queued item = stream_.front();
    stream_.erase(stream_.begin());
    if (!item.own) {
      // The keyboard as the system tells it: what reached the tap counts too.
      const uint8_t bit = keys_.bit(item.event.key_code);
      if (item.event.down) {
        delivered_down_ |= bit;
        // Down again: the watcher learns of a key-up it missed.
        if (!item.event.repeat) missed_ &= static_cast<uint8_t>(~bit);
      } else {
        delivered_down_ &= static_cast<uint8_t>(~bit);
      }
      return decide(item);
    }
    config_->recogniser.note_own_key_event(state_, item.event);
    if (log_) *log_ << stamp() << "tap: own " << keys_.describe(item.event) << " -> pass\n";
    receive(item);
  }

  // The tap decides one of the user's key events.
  void decide(const Queued& item) {
    const bool picker = state_.picker_active;
    ActionList actions;
    // The names are those of the real rules, from the decision's own record: a decision with a
    // fault planted in it says nothing of them.
    Verdict verdict;
    if (config_->recogniser.decide_key_event == &kivo::decide_key_event) {
      const KeyDecision decision = kivo::decide_key(state_, item.event, now_, actions);
      verdict = decision.verdict;
      invariants_.key_named(item.event, decision.gesture_key, verdict, actions);
    } else {
      verdict = config_->recogniser.decide_key_event(state_, item.event, now_, actions);
    }
    if (log_) {
      *log_ << stamp() << "tap: " << keys_.describe(item.event) << " -> " << show(verdict)
            << show(actions) << "\n";
    }
    const PressId press = invariants_.key_decided(item.event, picker, verdict, actions, now_);
    post_keystrokes(actions);
    // Passed, the event goes on at once, behind what was posted at the tap; its copy queues
    // behind everything posted before it.
    Queued self = item;
    self.own = true;
    self.press = press;
    self.queued_ms = now_;
    if (verdict == Verdict::Pass) receive(self);
    if (verdict == Verdict::Repost) stream_.push_back(self);
  }

  void tick() {
    ActionList actions;
    // Before a hold fires, the timer asks the keyboard: a key found up ends its press.
    std::vector<HeldPress> up;
    for (const HeldPress& press : holds_due(state_, now_)) {
      if (!(delivered_down_ & keys_.bit(press.chord.key_code))) up.push_back(press);
    }
    config_->recogniser.end_released_presses(state_, up, now_, actions);
    config_->recogniser.timer_pass(state_, now_, actions);
    next_tick_ = now_ + TICK_MS;
    if (log_ && !actions.empty()) *log_ << stamp() << "timer:" << show(actions) << "\n";
    invariants_.timer_passed(actions, now_, delivered_down_);
    // The watcher has learned of the key-ups it found.
    for (const HeldPress& press : up) {
      invariants_.release_learned(press.chord.key_code, now_);
      missed_ &= static_cast<uint8_t>(~keys_.bit(press.chord.key_code));
    }
    post_keystrokes(actions);
  }

  // Each keystroke's key-down and key-up reach the application at once when posted at the tap,
  // and otherwise enter the stream.
  void post_keystrokes(const ActionList& actions) {
    for (const WatcherAction& action : actions) {
      if (action.kind != WatcherAction::Kind::Keystroke || !problem().empty()) continue;
      const PressId press = invariants_.given_back(action.chord);
      const uint64_t flags = event_flags_from_modifiers(action.chord.modifiers);
      const Queued down{{action.chord.key_code, flags, false, true}, true, 0, press, now_};
      const Queued up{
          {action.chord.key_code, flags, false, false}, true, 0, Invariants::NO_PRESS, now_};
      if (action.at_tap) {
        receive(down);
        receive(up);
      } else {
        stream_.push_back(down);
        stream_.push_back(up);
      }
    }
  }

  // The application receives an event.
  void receive(const Queued& item) {
    if (log_) *log_ << stamp() << "application: " << keys_.describe(item.event) << "\n";
    invariants_.received(item.event, item.user_seq, item.press);
  }

  // The time of a line of the timeline; the first line of a user step shows its number.
  std::string stamp() {
    std::string text(4, ' ');
    if (first_line_of_step_ && !is_machine_step(trace_.back())) {
      text = "#" + std::to_string(user_steps_);
      text.resize(4, ' ');
    }
    first_line_of_step_ = false;
    text += "t=" + std::to_string(now_ - START_MS);
    text.resize(std::max<size_t>(text.size(), 12), ' ');
    return text;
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

  std::string show(const ActionList& actions) const {
    std::string text;
    for (const WatcherAction& action : actions) {
      switch (action.kind) {
        case WatcherAction::Kind::RoleEvent:
          text += action.role == GestureRole::Invoke ? "; invoke" : "; modes";
          break;
        case WatcherAction::Kind::CancelEvent:
          text += "; cancel";
          break;
        case WatcherAction::Kind::SelectEvent:
          text += "; select " + std::to_string(action.number);
          break;
        case WatcherAction::Kind::Keystroke:
          text +=
              "; give back " + keys_.describe(action.chord) + (action.at_tap ? " at the tap" : "");
          break;
      }
    }
    return text;
  }

  const WorldConfig* config_;
  KeySet keys_;
  Invariants invariants_;
  WatcherState state_;
  uint64_t now_ = START_MS;
  uint64_t next_tick_;  // the next timer pass not yet run; due when it equals now_
  uint32_t last_seq_ = 0;
  uint8_t held_ = 0;  // keys the user holds, a bit for each
  // Keys down as the system's keyboard state has them: by the user's events that reached the
  // tap or went past it.
  uint8_t delivered_down_ = 0;
  uint8_t missed_ = 0;  // keys whose key-up the tap missed and the watcher has not learned of
  std::array<uint64_t, MAX_KEYS> held_flags_{};
  std::vector<Queued> stream_;
  std::vector<Step> trace_;
  int user_steps_ = 0;
  bool first_line_of_step_ = false;
  std::ostream* log_ = nullptr;
};

}  // namespace kivo::model
