// Every sequence, not a sample: for each table of a fixed set, every physically possible
// sequence of up to N user steps in the world of recogniser_world.h, with every order in which
// the tap may take what waits in the stream and every order of an event and a timer pass at the
// same millisecond, checked against that world's invariants after each step.
//
// The user's steps, per table: each chord key down, up and auto-repeating with exactly its
// chord's modifiers, with one more modifier and with none; an unrelated key (L), a picker digit
// (1) and Escape, down, up and repeating; a click; the picker on and off; and time passing: one
// tick, a long quiet, and for every threshold that the recogniser's state holds (the end of a
// held-back tap's window, the moment a hold is due) 1 ms before it, at it and 1 ms after it. A
// key goes down only while up, up or repeating only while held. The system's steps count alike:
// the tap misses the key-up at the head of the stream, and, once it missed one, the tap is
// turned on again. The tap taking an event and the
// timer pass due at the current millisecond are the machine's steps and cost no depth; every
// timer phase (the first pass 1 to 5 ms after the start) is explored.
//
// Worlds whose canonical encodings are equal go on alike, so each is expanded once for the
// longest remaining depth it is reached with. Depths are searched one after another when asked,
// so that a violation is reported with a shortest sequence of user steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/recogniser_world.h"

namespace kivo::model {

struct CheckTable {
  std::string_view name;
  std::optional<std::string_view> invoke;
  std::optional<std::string_view> modes;
};

inline constexpr CheckTable CHECK_TABLES[] = {
    {"double", "double:Control+KeyK", std::nullopt},
    {"hold", "hold:Control+KeyK", std::nullopt},
    {"double-and-hold", "double:Control+KeyK", "hold:Control+KeyK"},
    {"shared-key", "double:Control+KeyK", "hold:KeyK"},
    {"two-chords", "double:Control+KeyK", "hold:Control+KeyJ"},
    {"double-space", "double:Space", std::nullopt},
    {"hold-space", std::nullopt, "hold:Space"},
    {"space-and-chord", "double:Control+KeyK", "hold:Space"},
};

struct DepthReport {
  int depth = 0;
  uint64_t states = 0;  // distinct worlds
  uint64_t steps = 0;   // steps executed, the machine's included
  // Runs covered: distinct sequences of steps from a start, with up to `depth` user steps, that
  // plain enumeration would have executed one by one.
  double runs = 0;
  double seconds = 0;
};

struct CheckOptions {
  int depth = 4;
  // Search depth 1, 2, ... up to `depth`, reporting each; otherwise only `depth`, and the
  // shallower ones only to shorten a violation found there.
  bool every_depth = false;
  double max_seconds = 0;  // give up a depth that takes longer; 0: no limit
  // How many of the user's events may wait for the tap at once. The tap takes each within
  // milliseconds, so only a burst of keys typed together, as in a roll from one key to the
  // next, finds it behind by more than one.
  int backlog = 2;
  Recogniser recogniser;
  std::function<void(const DepthReport&)> on_depth;  // called as each depth completes
};

struct CheckReport {
  std::vector<DepthReport> depths;  // the depths searched to the end
  bool timed_out = false;
  std::string problem;         // empty when every invariant held
  std::string counterexample;  // the shortest violating sequence, as a timeline
};

[[nodiscard]] CheckReport check_table(const CheckTable& table, const CheckOptions& options);

}  // namespace kivo::model
