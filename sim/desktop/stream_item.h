// One happening of the simulated input stream: a key or mouse event, or a change of the system's
// state, as the input script writes it or as the program posted it.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kivo_sim {

// One happening of the input stream, as the script writes it or as the program posted it.
struct StreamItem {
  // Accessibility and SecureInput change the system's state at their time, ahead of any event
  // that waits at the tap; TapDisabled in its place in the stream.
  enum class Kind : uint8_t { Key, Mouse, TapDisabled, Accessibility, SecureInput };
  Kind kind = Kind::Key;
  CGEventType type = kCGEventKeyDown;  // Key and Mouse: the event type
  uint16_t key_code = 0;
  uint64_t flags = 0;
  bool repeat = false;
  int64_t tag = 0;                          // integer field 42, kCGEventSourceUserData
  int64_t pid = 0;                          // integer field 41, kCGEventSourceUnixProcessID
  bool pid_self = false;                    // script: pid=self, the program's pid once due
  CGEventType notification = kCGEventNull;  // TapDisabled: kCGEventTapDisabledBy...
  bool granted =
      false;  // Accessibility: the permission; SecureInput: whether it is on, from now on
  bool from_script = false;  // the user's: it sets the keyboard's state
  // Script: from another source than the HID system, so that only the session's table counts it.
  bool session_source = false;
  uint64_t arrived_ms = 0;  // when it entered the stream, or reached the tap it waits at
  // The creation number of the last tap it has passed (0: none yet); the taps made after that
  // one are still ahead of it.
  uint64_t after_tap = 0;
  // Posted at a tap: the log showed it then, and the application receives it without another
  // line once no later tap takes it.
  bool tap_posted = false;
  // It reached the tap numbered `held_at` while the tap had no permission: that tap's callback
  // never sees it.
  bool held_without_permission = false;
  uint64_t held_at = 0;
};

}  // namespace kivo_sim
