// Reading the Accessibility permission while the watcher runs, and acting on the answer: the
// watcher leaves, or it keeps (or turns on again) its tap and compares what it holds down with
// the keyboard, since keys may have gone up unseen while the permission was away.
#pragma once

namespace kivo {

// Plans the readings that follow a notification of a change (`announced`) or the observer's
// registration, and wakes the timer for them. Any watcher thread, without the state lock.
void plan_permission_readings(bool announced);

// Timer thread, without the state lock, when a reading is due: asks the system, then stops the
// watcher with ACCESSIBILITY_WITHDRAWN_TEXT once the permission is surely gone, or, while it
// holds, turns on the tap the system turned off, and after an announced change compares the
// held keys with the keyboard.
void read_permission();

// Tap callback, when the system turned the tap off: whether it may be turned on again. Without
// the permission the tap stays off, and the watcher leaves once that is confirmed.
[[nodiscard]] bool permission_allows_tap_on();

// Every chord the recogniser holds down whose key is up ends as its release now would end it, and
// a picker key that is up is forgotten. Any watcher thread, without the state lock.
void recheck_held_keys();

}  // namespace kivo
