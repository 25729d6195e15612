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
// says so, since it may be the lagging answer to a permission given back meanwhile.
//
// Here: when to read and what a reading means, decided with the time passed in. The observer of
// the notification is permission_observer.h; asking the system and acting on the answer,
// permission_reading.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kivo {

inline constexpr std::string_view ACCESSIBILITY_WITHDRAWN_TEXT =
    "Accessibility permission was withdrawn";
// After a notification, the permission is read this long after it.
inline constexpr uint64_t PERMISSION_CHECK_DELAYS_MS[] = {250, 600, 1000, 1500};
// A withdrawal that nobody announced is read this often: one wake-up of an idle watcher.
inline constexpr uint64_t PERMISSION_POLL_MS = 5000;
// A "not trusted" reading is believed once a reading this much later still says so: longer than
// the system's answer lags a change.
inline constexpr uint64_t PERMISSION_CONFIRM_MS = 600;

// What the watcher knows of its permission and when it reads it next. Guarded by the state lock.
struct PermissionWatch {
  std::vector<uint64_t> checks_ms;  // planned readings, earliest first
  uint64_t next_poll_ms = PERMISSION_POLL_MS;
  // The first "not trusted" reading since the last "trusted" one.
  std::optional<uint64_t> untrusted_since_ms;
  // The system turned the tap off while the permission read "not trusted": it stays off until a
  // reading says "trusted" again.
  bool tap_left_off = false;
  // Once a reading says the permission holds, the keys the recogniser holds down are compared
  // with the keyboard, since key-ups may have gone past the tap meanwhile: set when the system
  // announces a change, and by the slow reading, the only one to follow a change nobody
  // announced.
  bool keys_to_compare = false;
};

// The readings after a notification at `now_ms`, added to those already planned.
void plan_permission_checks(PermissionWatch& watch, uint64_t now_ms);

// When the permission is to be read next.
uint64_t next_permission_reading(const PermissionWatch& watch);

// True when a reading is due at `now_ms`; takes every planned reading due by then (one reading
// serves them all), asks for the keys to be compared when the slow one is among them, and puts
// the slow one off by PERMISSION_POLL_MS.
bool take_due_permission_reading(PermissionWatch& watch, uint64_t now_ms);

enum class PermissionVerdict : uint8_t { Stay, Leave };

// Notes what AXIsProcessTrusted answered at `now_ms`. Leave once a "not trusted" reading is
// confirmed by one PERMISSION_CONFIRM_MS later with no "trusted" reading between; a first one
// plans the reading that confirms it.
PermissionVerdict note_permission_reading(PermissionWatch& watch, bool trusted, uint64_t now_ms);

}  // namespace kivo
