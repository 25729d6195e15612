// What the keyboard itself says of a key, for a release the tap may have missed.
#pragma once

#include "gestures/key_names.h"

namespace kivo {

// Whether the key is up, asked of the system: any thread, without the state lock. Two tables
// answer. The HID system's holds what the keyboard's hardware posted; the session's holds that
// and what other sources post (screen sharing, a remapping tap placed before the watcher's, the
// Accessibility Keyboard), whose keys reach the tap without ever showing in the HID table. So
// the key is up only when both say so: a press from another source would otherwise read up at
// once, and never hold.
[[nodiscard]] bool keyboard_shows_up(KeyCode key_code);

}  // namespace kivo
