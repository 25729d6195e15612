// Random timelines of a user at the keyboard, in the world of recogniser_world.h, checked
// against recogniser_invariants.h. Shared by the randomized unit test and the fuzz target, which
// differ only in their choices.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/recogniser_world.h"

namespace kivo::model {

inline constexpr uint64_t CAPS_LOCK_FLAG = 0x10000;

inline constexpr std::array<ModifierSet, 3> MODIFIERS = {MODIFIER_CONTROL, MODIFIER_SHIFT,
                                                         MODIFIER_ALT};
inline constexpr std::string_view MODIFIER_NAMES[] = {"Control", "Shift", "Alt"};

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
    first_tick_in_ = 1 + choose() % TICK_MS;
    World world(*config_, first_tick_in_);
    for (int step = 0; step < max_steps && !choices_.exhausted() && world.problem().empty();
         ++step) {
      random_step(world);
    }
    for (const KeyLabel& key : WORLD_KEYS) {
      if (world.problem().empty() && world.held(key.key_code)) {
        world.apply({Step::Kind::Wait, 0, 0, pick_delay()});
        world.apply({Step::Kind::Up, key.key_code, event_flags_from_modifiers(modifiers_), 0});
      }
    }
    // The system may turn the tap on again; then the tap takes what is left and everything
    // settles (unless a missed key-up is still unknown to the watcher); the world checks that it
    // did.
    if (world.problem().empty() && world.missed_unseen() && choose() % 2) {
      world.apply({Step::Kind::Enable});
    }
    if (world.problem().empty()) world.apply({Step::Kind::Wait, 0, 0, LONG_QUIET_MS});
    trace_ = world.trace();
    return world.problem();
  }

  // The timeline of the last run, as the recogniser decided it.
  std::string describe() const {
    std::ostringstream out;
    World::replay(*config_, first_tick_in_, trace_, out);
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
    return text += WORLD_KEYS[choose() % GESTURE_KEYS].name;
  }

  void configure() {
    std::optional<std::string> invoke, modes;
    switch (choose() % 3) {
      case 0:
        invoke = random_gesture();
        break;
      case 1:
        modes = random_gesture();
        break;
      default:
        invoke = random_gesture();
        modes = random_gesture();
    }
    config_ = make_world_config(invoke, modes, {WORLD_KEYS.begin(), WORLD_KEYS.end()});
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

  void random_step(World& world) {
    world.apply({Step::Kind::Wait, 0, 0, pick_delay()});
    if (world.tick_due() && choose() % 2) world.apply({Step::Kind::Tick});
    const KeyCode key = WORLD_KEYS[choose() % WORLD_KEYS.size()].key_code;
    const uint64_t flags =
        event_flags_from_modifiers(modifiers_) | (choose() % 8 == 0 ? CAPS_LOCK_FLAG : 0);
    switch (choose() % 14) {
      case 0:
      case 1:
      case 2:
      case 3:
        if (!world.held(key)) world.apply({Step::Kind::Down, key, flags, 0});
        break;
      case 4:
      case 5:
      case 6:
        if (world.held(key)) world.apply({Step::Kind::Up, key, flags, 0});
        break;
      case 7:
        if (world.held(key)) world.apply({Step::Kind::Repeat, key, flags, 0});
        break;
      case 8:
        world.apply({world.picker_active() ? Step::Kind::PickerOff : Step::Kind::PickerOn});
        break;
      case 9:
        world.apply({Step::Kind::Click});
        break;
      default: {
        // Half the time exactly the modifiers of a configured chord, which a toggle rarely hits.
        auto chord = config_->table.begin();
        std::advance(chord, static_cast<std::ptrdiff_t>(choose() % config_->table.size()));
        modifiers_ = choose() % 2 ? chord->first.modifiers
                                  : modifiers_ ^ MODIFIERS[choose() % MODIFIERS.size()];
      }
    }
    // Often the tap takes everything at once; sometimes only the first event, or nothing yet, so
    // that later events queue up behind what is waiting or on its way. Now and then the system
    // hides a key-up from the tap, and later turns the tap on again.
    switch (choose() % 12) {
      case 0:
      case 1:
      case 2:
        break;
      case 3:
      case 4:
        if (!world.stream_empty()) world.apply({Step::Kind::Deliver});
        break;
      case 5:
        if (world.may_miss()) world.apply({Step::Kind::Miss});
        break;
      case 6:
        if (world.missed_unseen()) world.apply({Step::Kind::Enable});
        break;
      default:
        while (!world.stream_empty() && world.problem().empty()) {
          world.apply({Step::Kind::Deliver});
        }
    }
  }

  ModelChoices& choices_;
  std::optional<WorldConfig> config_;
  uint64_t first_tick_in_ = TICK_MS;
  ModifierSet modifiers_ = 0;
  std::vector<Step> trace_;
};

}  // namespace kivo::model
