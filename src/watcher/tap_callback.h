// The event tap's callback.
#pragma once

#include "platform/platform.h"

namespace kivo {

// Runs on the main thread, inside the run loop, for every key-down, key-up and mouse-button-down
// and for the tap's disabled notifications. Returns the event to let it pass or null to swallow
// it (a reposted key is swallowed, and its tagged copy posted behind what was posted before);
// never changes it. Decides under the state lock and performs the decided actions after
// releasing it, before the event goes on: what it gives back is posted at the tap on `proxy`.
// An exception ends the watcher with its failure and lets the event pass. `user_info` is the
// WatcherContext the tap was made for; without one, every event passes.
CGEventRef on_tap_event(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

}  // namespace kivo
