/*
 * Reads a key's live state from two system tables; held in either counts as down.
 */
#include "watcher/keyboard_state.h"

#include "platform/platform.h"

namespace kivo {

bool keyboard_shows_up(KeyCode key_code) {
  return !CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, key_code) &&
         !CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, key_code);
}

}  // namespace kivo
