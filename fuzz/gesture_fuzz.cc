// Gesture texts of any bytes, then key events with any field values and timer passes: the parser
// answers with a value, and the recogniser keeps its table and collects only sound actions.
//
// Input: a presence byte (bit 0 invoke, bit 1 modes), two length bytes, the two texts, then
// records of 8 bytes: key code (2), flags (4), operation (1), milliseconds to advance (1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/require.h"
#include "gestures/recogniser.h"

namespace {

using namespace kivo;
using kivo_fuzz::require;

bool flags_equal(const ChordEntry& a, const ChordEntry& b) {
  return a.invoke_double == b.invoke_double && a.invoke_hold == b.invoke_hold &&
         a.modes_double == b.modes_double && a.modes_hold == b.modes_hold;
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
    switch (operation % 6) {
      case 0:
      case 1:
      case 2: {
        const KeyEvent event{key_code, uint64_t{flags} << (operation / 6 % 8), operation % 3 == 1,
                             operation % 3 != 2};
        decide_key_event(state, event, now, actions);
        break;
      }
      case 3:
        timer_pass(state, now, actions);
        break;
      default:
        state.picker_active = operation % 6 == 4;
    }
    check(state, initial, actions);
  }
  return 0;
}
