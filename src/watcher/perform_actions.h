// Carrying out the actions a recogniser decided: event lines, synthetic keystrokes and reposted
// keys. Called by the tap callback (main thread) and the timer thread, never with the state lock.
#pragma once

#include <vector>

#include "base/result.h"
#include "gestures/recogniser.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"
#include "watcher/watcher_context.h"

namespace kivo {

// The watcher's own event source, whose posts never suppress the user's keyboard or mouse.
[[nodiscard]] Result<CfRef, CommandError> make_event_source();

// Performs each action in list order, each finished before the next begins; keystrokes marked
// at_tap are posted at the tap on `proxy`, every event from `source`. Gives the chords whose
// keystroke, to be posted ahead of every tap, could not be made (nothing of it was posted).
std::vector<Chord> perform_actions(const ActionList& actions, CGEventSourceRef source,
                                   CGEventTapProxy proxy = nullptr);

// Posts a key-down and key-up of the chord's key, carrying SELF_EVENT_TAG and exactly the chord's
// modifier flags, from `source`: at the tap on `proxy` (tap callback only), or else at the HID
// level. False, and nothing posted, when the events cannot be created.
bool post_keystroke(Chord chord, CGEventSourceRef source, CGEventTapProxy proxy = nullptr);

// Posts a tagged exact copy of the event (`key` as read from it), tied to `source`, at the HID
// level. When no copy can be made, posts a new key event of the same key, direction, flags and
// repeat mark instead; false when that cannot be made either.
bool repost_copy(CGEventRef event, const KeyEvent& key, CGEventSourceRef source);

// Carries out a decision made under `decided`, the state of `watcher`: takes its place in the order
// of performing, releases the state lock, performs the actions (the tap callback's with its
// `proxy`) and then reposts `repost` (when given, the event that `repost_key` describes). Posted
// keys that could not be made are forgotten afterwards. False only when a repost was asked for and
// its copy could not be made.
bool perform_decision(WatcherContext& watcher, LockedWatcherState decided,
                      const ActionList& actions, CGEventTapProxy proxy = nullptr,
                      CGEventRef repost = nullptr, const KeyEvent& repost_key = {});

}  // namespace kivo
