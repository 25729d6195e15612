// Gesture texts of any bytes, then key events with any field values, timer passes, the tap
// turned on again with keys found up, and the stop: the parser answers with a value, the
// recogniser keeps its table and collects only sound actions, and the timer's deadline is exact:
// a pass before it does nothing, a pass at it moves it on.
//
// Input: a presence byte (bit 0 invoke, bit 1 modes), two length bytes, the two texts, then
// records of 8 bytes: key code (2), flags (4), operation (1), milliseconds to advance (1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/require.h"
#include "gestures/recogniser.h"

namespace {

using namespace kivo;
using kivo_fuzz::require;

bool flags_equal(const ChordEntry& a, const ChordEntry& b) {
  return a.invoke_double == b.invoke_double && a.invoke_hold == b.invoke_hold &&
         a.modes_double == b.modes_double && a.modes_hold == b.modes_hold;
}

bool same_recognition(const GestureTable& a, const GestureTable& b) {
  for (const auto& [chord, entry] : a) {
    const ChordEntry& other = b.at(chord);
    if (entry.pending_tap_ms != other.pending_tap_ms ||
        entry.hold_started_ms != other.hold_started_ms || entry.is_down != other.is_down ||
        entry.hold_fired != other.hold_fired || entry.double_fired != other.double_fired ||
        entry.interrupted != other.interrupted) {
      return false;
    }
  }
  return true;
}

// The timer sleeps until next_timer_deadline: a pass before it must find nothing to do, and a
// pass at or after it must leave a later deadline, or none, so that the timer never spins.
void timer_pass_on_time(WatcherState& state, uint64_t now, ActionList& actions) {
  const std::optional<uint64_t> due = next_timer_deadline(state);
  const WatcherState before = state;
  timer_pass(state, now, actions);
  if (!due || *due > now) {
    require(actions.empty() && same_recognition(before.chord_table, state.chord_table) &&
            before.posted_keys == state.posted_keys);
  } else {
    const std::optional<uint64_t> next = next_timer_deadline(state);
    require(!next || *next > now);
  }
}

void check(const WatcherState& state, const GestureTable& initial, const ActionList& actions) {
  require(state.chord_table.size() == initial.size());
  for (const auto& [chord, entry] : initial) {
    const auto found = state.chord_table.find(chord);
    require(found != state.chord_table.end() && flags_equal(found->second, entry));
  }
  for (const WatcherAction& action : actions) {
    switch (action.kind) {
      case WatcherAction::Kind::SelectEvent:
        require(action.number >= 1 && action.number <= 9);
        break;
      case WatcherAction::Kind::Keystroke:
        require(action.chord != SPACE_CHORD && initial.contains(action.chord));
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t presence = data[0];
  const size_t invoke_size = data[1], modes_size = data[2];
  if (size < 3 + invoke_size + modes_size) return 0;
  const char* text = reinterpret_cast<const char*>(data + 3);
  std::optional<std::string_view> invoke, modes;
  if (presence & 1) invoke = std::string_view(text, invoke_size);
  if (presence & 2) modes = std::string_view(text + invoke_size, modes_size);

  Result<GestureTable, CommandError> table = build_gesture_table(invoke, modes);
  if (!table.ok()) {
    require(!table.error().text.empty());
    return 0;
  }
  require(!table->empty() && table->size() <= 2);
  const GestureTable initial = *table;
  WatcherState state;
  state.chord_table = std::move(table).value();

  uint64_t now = 0;
  ActionList actions;
  for (size_t at = 3 + invoke_size + modes_size; at + 8 <= size; at += 8) {
    uint16_t key_code;
    uint32_t flags;
    std::memcpy(&key_code, data + at, 2);
    std::memcpy(&flags, data + at + 2, 4);
    const uint8_t operation = data[at + 6];
    now += data[at + 7] * 4;  // reaches past both windows within a few records
    actions.clear();
    switch (operation % 8) {
      case 0:
      case 1:
      case 2: {
        const KeyEvent event{key_code, uint64_t{flags} << (operation / 8 % 8), operation % 3 == 1,
                             operation % 3 != 2};
        decide_key_event(state, event, now, actions);
        break;
      }
      case 3:
        timer_pass_on_time(state, now, actions);
        break;
      case 4:
      case 5:
        state.picker_active = operation % 8 == 4;
        break;
      case 6: {
        // The tap on again: the flags' bits say which of the keys to check are found up.
        std::vector<KeyCode> up;
        const std::vector<KeyCode> keys = keys_to_recheck(state);
        for (size_t i = 0; i < keys.size(); ++i) {
          if (flags & (1u << (i % 32))) up.push_back(keys[i]);
        }
        end_released_keys(state, up, now, actions);
        for (const WatcherAction& action : actions) {
          require(action.kind == WatcherAction::Kind::Keystroke && !action.at_tap);
        }
        for (const KeyCode key_code : up) {
          require(!state.consumed_keys.contains(key_code));
          for (const auto& [chord, entry] : state.chord_table) {
            require(chord.key_code != key_code || !entry.is_down);
          }
        }
        break;
      }
      default:
        give_back_at_stop(state, actions);
        for (const auto& [chord, entry] : state.chord_table) {
          require(!entry.is_down && !entry.pending_tap_ms && !entry.hold_started_ms);
        }
    }
    check(state, initial, actions);
  }
  return 0;
}
