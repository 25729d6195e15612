// Noticing that the user took the Accessibility permission away while the watcher runs.
//
// A tap that has lost its permission stays in the event path, where the system may hold the
// user's keys and clicks at it until it gives up on the tap: the watcher must end then, and must
// never turn such a tap on again. What macOS tells a process of the change is not documented:
// it may post the distributed notification "com.apple.accessibility.api" (for a change of any
// application's permission) or say nothing at all, and AXIsProcessTrusted goes on answering the
// old value for a while after the change. So the permission is read
//   - a few times over the seconds after each notification, and once the observer is registered
//     (a change just before it would go unnoticed);
//   - whenever the system turns the tap off, before the tap is turned on again;
//   - slowly all the time, for a change nobody announced;
// and a reading that says "not trusted" counts only once a reading taken a while later still
// says so, since it may be the lagging answer to a permission given back meanwhile. Until then
// the tap is off: on, it would hold the user's keys and clicks while the permission is away.
//
// Here: when to read and what a reading means, decided with the time passed in. The observer of
// the notification is permission_observer.h; asking the system and acting on the answer,
// permission_reading.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gestures/key_names.h"

namespace kivo {

inline constexpr std::string_view ACCESSIBILITY_WITHDRAWN_TEXT =
    "Accessibility permission was withdrawn";
// After a notification, the permission is read this long after it.
inline constexpr uint64_t PERMISSION_CHECK_DELAYS_MS[] = {250, 600, 1000, 1500};
// A withdrawal that nobody announced is read this often: one wake-up of an idle watcher.
inline constexpr uint64_t PERMISSION_POLL_MS = 5000;
// A "not trusted" reading is believed once a reading this much later still says so: longer than
// a moment's flicker of the permission (and than AXIsProcessTrusted's answer lags a change).
inline constexpr uint64_t PERMISSION_CONFIRM_MS = 600;
// After a first "not trusted" reading, the permission is also read this long after it, before
// the confirming reading: any "trusted" answer among them ends the doubt. At uneven times, so
// that a permission flickering at a steady pace cannot put every reading on its off moments.
inline constexpr uint64_t PERMISSION_DOUBT_READINGS_MS[] = {170, 390};

// A key that the keyboard shows up while the recogniser holds it down may only have its key-up
// still on its way to the tap: it counts as released unseen only when the keyboard, read again
// this much later, still shows it up and the tap has seen none of its events meanwhile.
inline constexpr uint64_t KEY_READ_AGAIN_MS = 100;

// What the watcher knows of its permission and when it reads it next. Guarded by the state lock.
struct PermissionWatch {
  std::vector<uint64_t> checks_ms;  // planned readings, earliest first
  uint64_t next_poll_ms = PERMISSION_POLL_MS;
  // The first "not trusted" reading since the last "trusted" one.
  std::optional<uint64_t> untrusted_since_ms;
  // The tap is off for want of the permission (the system turned it off, or a reading that
  // said the permission may be gone did): it stays off until a reading says it holds.
  bool tap_left_off = false;
  // Once a reading says the permission holds, the keys the recogniser holds down are compared
  // with the keyboard, since key-ups may have gone past the tap meanwhile: set when the system
  // announces a change, and by the slow reading, the only one to follow a change nobody
  // announced.
  bool keys_to_compare = false;
  // The keys the keyboard showed up at a first reading, to be read again at keys_read_again_ms;
  // a key event of one of them that the tap sees meanwhile takes it out.
  std::vector<KeyCode> keys_read_up;
  std::optional<uint64_t> keys_read_again_ms;
};

// The readings after a notification at `now_ms`, added to those already planned.
void plan_permission_checks(PermissionWatch& watch, uint64_t now_ms);

// When the permission is to be read next.
uint64_t next_permission_reading(const PermissionWatch& watch);

// True when a reading is due at `now_ms`; takes every planned reading due by then (one reading
// serves them all), asks for the keys to be compared when the slow one is among them, and puts
// the slow one off by PERMISSION_POLL_MS.
bool take_due_permission_reading(PermissionWatch& watch, uint64_t now_ms);

// Holds: the permission is there. MayBeGone: a "not trusted" reading not yet confirmed (or the
// lagging answer to a permission given back). Gone: confirmed, the watcher leaves.
enum class PermissionVerdict : uint8_t { Holds, MayBeGone, Gone };

// What the watcher does on one reading.
struct PermissionStep {
  PermissionVerdict verdict = PermissionVerdict::Holds;
  // The tap may be on: it goes off now, or it would hold the user's input until the system
  // gives up on it. Keys pass unseen until a reading says the permission holds.
  bool tap_off = false;
  // The tap is off for want of the permission, which holds again: it goes on.
  bool tap_on = false;
  // Keys may have gone up unseen: the held ones are compared with the keyboard.
  bool compare_keys = false;
};

// The system turned the tap off: it stays off until a reading says the permission holds.
void note_tap_turned_off(PermissionWatch& watch);

// Notes whether the permission held at `now_ms`. Gone once a "not trusted" reading is confirmed
// by one PERMISSION_CONFIRM_MS later with no "trusted" reading between; a first one plans the
// reading that confirms it and those of PERMISSION_DOUBT_READINGS_MS. A "trusted" reading after a
// "not trusted" one compares the keys: the tap was off meanwhile.
PermissionStep note_permission_reading(PermissionWatch& watch, bool holds, uint64_t now_ms);

// The keyboard showed these keys up at `now_ms` while the recogniser held them down: they are
// read again KEY_READ_AGAIN_MS later (together with any still waiting to be).
void plan_second_key_reading(PermissionWatch& watch, const std::vector<KeyCode>& up,
                             uint64_t now_ms);

// The tap saw a key event of this key: what the keyboard showed of it before no longer counts.
void note_key_event_seen(PermissionWatch& watch, KeyCode key_code);

// The keys to read again, when that is due at `now_ms`; none otherwise. They stay noted until
// end_second_key_reading, so that an event seen while they are read still takes them out.
std::optional<std::vector<KeyCode>> due_second_key_reading(const PermissionWatch& watch,
                                                           uint64_t now_ms);

// The keyboard, read again, showed `up` up: gives those of them that the tap has seen no event
// of since the first reading (the presses to end), and forgets the reading.
std::vector<KeyCode> end_second_key_reading(PermissionWatch& watch, const std::vector<KeyCode>& up);

}  // namespace kivo
