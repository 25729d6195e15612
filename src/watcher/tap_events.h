// What the watcher's taps ask for, and the mark its own posts carry.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kivo {

// Stored in integer field 42 (kCGEventSourceUserData, the field macOS keeps for the poster) of
// every event the watcher posts; an event carrying it passes the tap unrecognised. The bytes
// spell "kivo".
inline constexpr int64_t SELF_EVENT_TAG = 0x6B69766F;

// Key-down, key-up and the three mouse-button-downs: bits 1 << type.
inline constexpr CGEventMask EVENT_TAP_MASK =
    (CGEventMask{1} << kCGEventLeftMouseDown) | (CGEventMask{1} << kCGEventRightMouseDown) |
    (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp) |
    (CGEventMask{1} << kCGEventOtherMouseDown);
static_assert(EVENT_TAP_MASK == 0x2000C0A);
// Split between the two taps: the keys for the active one, the clicks for the listen-only one.
inline constexpr CGEventMask KEY_TAP_MASK =
    EVENT_TAP_MASK & ((CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp));
inline constexpr CGEventMask POINTER_TAP_MASK = EVENT_TAP_MASK & ~KEY_TAP_MASK;
static_assert(KEY_TAP_MASK == 0xC00 && POINTER_TAP_MASK == 0x200000A);

}  // namespace kivo
