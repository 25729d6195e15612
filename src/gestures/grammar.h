// Gesture texts ("double:Control+KeyK", "hold:Space") and the table of configured chords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "gestures/key_names.h"
#include "protocol/command.h"

namespace kivo {

enum class GestureKind : uint8_t { Double, Hold };
enum class GestureRole : uint8_t { Invoke, Modes };

// Exactly these four bits; no other bit is ever set.
using ModifierSet = uint8_t;
inline constexpr ModifierSet MODIFIER_CONTROL = 0x01;
inline constexpr ModifierSet MODIFIER_ALT = 0x02;
inline constexpr ModifierSet MODIFIER_SHIFT = 0x04;
inline constexpr ModifierSet MODIFIER_META = 0x08;

// The bits of a keyboard event's CGEventFlags that carry the four modifiers, with the values of
// the SDK's kCGEventFlagMaskControl, kCGEventFlagMaskAlternate, kCGEventFlagMaskShift and
// kCGEventFlagMaskCommand. Plain numbers, since what a key means needs nothing of the platform;
// the watcher, which hands flags to macOS, holds them to the platform's constants as it compiles.
inline constexpr uint64_t EVENT_FLAG_CONTROL = 0x00040000;
inline constexpr uint64_t EVENT_FLAG_ALTERNATE = 0x00080000;
inline constexpr uint64_t EVENT_FLAG_SHIFT = 0x00020000;
inline constexpr uint64_t EVENT_FLAG_COMMAND = 0x00100000;

struct Chord {
  KeyCode key_code = 0;
  ModifierSet modifiers = 0;
  bool operator==(const Chord&) const = default;
};

struct ChordHash {
  size_t operator()(const Chord& chord) const {
    return (static_cast<size_t>(chord.key_code) << 8) | chord.modifiers;
  }
};

// One configured chord: which gestures name it, and the recogniser's state for it.
struct ChordEntry {
  bool invoke_double = false;
  bool invoke_hold = false;
  bool modes_double = false;
  bool modes_hold = false;

  // Recognition fields; guarded by the watcher's state lock. Times are now_ms values.
  std::optional<uint64_t> pending_tap_ms;   // a held-back tap released at this time
  std::optional<uint64_t> hold_started_ms;  // the current press may still become a hold
  bool is_down = false;
  bool hold_fired = false;
  bool double_fired = false;
  bool interrupted = false;
  // Another process posted a key event of this key while the press was held: the keyboard's
  // tables now show that post's last event, not the user's hand, so only the release the tap
  // sees ends the press.
  bool posted_by_another = false;

  bool any_double() const { return invoke_double || modes_double; }
  bool any_hold() const { return invoke_hold || modes_hold; }
};

// One or two entries, each with at least one flag; chords never change after start-up.
using GestureTable = std::unordered_map<Chord, ChordEntry, ChordHash>;

// Parses one gesture text into the table, setting the flag of its role and kind. On error the
// table is unchanged and the text is the exact error message.
[[nodiscard]] Result<void, std::string> parse_gesture(GestureTable& table, std::string_view text,
                                                      GestureRole role);

// The table of the two options, each absent when the option was not given.
[[nodiscard]] Result<GestureTable, CommandError> build_gesture_table(
    std::optional<std::string_view> invoke_text, std::optional<std::string_view> modes_text);

// The modifier set of a keyboard event's CGEventFlags; other flag bits are ignored.
ModifierSet modifiers_from_event_flags(uint64_t flags);
// The CGEventFlags that carry exactly the modifiers of the set.
uint64_t event_flags_from_modifiers(ModifierSet modifiers);

}  // namespace kivo
