// Carrying out the actions a recogniser decided: event lines and synthetic keystrokes.
// Called by the tap callback (main thread) and the timer thread, never with the state lock.
#pragma once

#include "gestures/recogniser.h"

namespace kivo {

// Performs each action in list order, each finished before the next begins. Never fails.
void perform_actions(const ActionList& actions);

// Posts a key-down and key-up of the chord's key at the HID level, carrying SELF_EVENT_TAG and
// exactly the chord's modifier flags. Skipped silently when the events cannot be created.
void post_keystroke(Chord chord);

}  // namespace kivo
