// Reading the Accessibility permission while the watcher runs, and acting on the answer: the
// watcher leaves, turns its tap off while the permission may be gone, or turns it on again once
// it holds, and compares what it holds down with the keyboard, since keys may have gone up
// unseen while the permission was away.
#pragma once

#include <vector>

#include "gestures/key_names.h"
#include "watcher/watcher_context.h"

namespace kivo {

// Plans the readings that follow a notification of a change (`announced`) or the observer's
// registration, and wakes the timer for them. Any watcher thread, without the state lock.
void plan_permission_readings(WatcherContext& watcher, bool announced);

// Timer thread, without the state lock, when a reading is due: asks the system, then stops the
// watcher with ACCESSIBILITY_WITHDRAWN_TEXT once the permission is surely gone, turns the tap off
// while it may be gone, or, while it holds, turns on a tap left off and compares the held keys
// with the keyboard when something may have been missed.
void read_permission(WatcherContext& watcher);

// Tap callback, when the system turned the tap off: reads the permission, and turns the tap on
// again only while it holds (then compares the held keys with the keyboard, since the key-ups
// that came meanwhile went past it). Without the permission the tap stays off, and the watcher
// leaves once that is confirmed.
void read_permission_after_tap_turned_off(WatcherContext& watcher);

// First of two readings of the keyboard: every key that the recogniser holds down and the
// keyboard shows up is read again KEY_READ_AGAIN_MS later (read_held_keys_again). Any watcher
// thread, without the state lock.
void compare_held_keys(WatcherContext& watcher);

// Timer thread, without the state lock, when the second reading is due for these keys: each
// still up, of which the tap saw no event since the first reading, ends its chords as their
// release now would end them, and a picker key among them is forgotten.
void read_held_keys_again(WatcherContext& watcher, const std::vector<KeyCode>& keys);

}  // namespace kivo
