#include "watcher/perform_actions.h"

#include <unistd.h>

#include <utility>

#include "gestures/grammar.h"
#include "platform/cf_ref.h"
#include "watcher/decision_trace.h"
#include "watcher/event_output.h"
#include "watcher/tap_events.h"

namespace kivo {

// The flags the recogniser reads and the keystrokes carry are the platform's own bits.
static_assert(EVENT_FLAG_CONTROL == kCGEventFlagMaskControl);
static_assert(EVENT_FLAG_ALTERNATE == kCGEventFlagMaskAlternate);
static_assert(EVENT_FLAG_SHIFT == kCGEventFlagMaskShift);
static_assert(EVENT_FLAG_COMMAND == kCGEventFlagMaskCommand);

namespace {

// Tags the event and posts it, at the tap on `proxy` or else ahead of every tap; the caller's
// CfRef releases it.
void post_tagged(const CfRef& event, CGEventTapProxy proxy = nullptr) {
  const auto ref = event.as<CGEventRef>();
  CGEventSetIntegerValueField(ref, kCGEventSourceUserData, SELF_EVENT_TAG);
  // Whether posting names the poster here is not documented, and a copy carries the original's
  // poster: set, the field says who posted it either way, so that the watcher knows its own
  // events when they come back.
  CGEventSetIntegerValueField(ref, kCGEventSourceUnixProcessID, ::getpid());
  if (proxy != nullptr) {
    CGEventTapPostEvent(proxy, ref);
  } else {
    CGEventPost(kCGHIDEventTap, ref);
  }
}

}  // namespace

Result<CfRef, CommandError> make_event_source() {
  // The state CGEventSource.h names for a program that posts within the user's login session;
  // the HID system's is for drivers, and a private one would track a state nobody else sees.
  auto source = CfRef::adopt(CGEventSourceCreate(kCGEventSourceStateCombinedSessionState));
  if (!source) return fail(CommandError("failed to create the macOS event source"));
  const auto ref = source->as<CGEventSourceRef>();
  // Apple documents both that a post leaves the user's input alone and that it mutes the
  // keyboard and mouse for a quarter of a second: keys typed right behind a give-back would be
  // lost. From this source, a post suppresses nothing.
  CGEventSourceSetLocalEventsSuppressionInterval(ref, 0);
  for (const CGEventSuppressionState state :
       {kCGEventSuppressionStateSuppressionInterval, kCGEventSuppressionStateRemoteMouseDrag}) {
    CGEventSourceSetLocalEventsFilterDuringSuppressionState(ref, kCGEventFilterMaskPermitAllEvents,
                                                            state);
  }
  return std::move(*source);
}

bool post_keystroke(Chord chord, CGEventSourceRef source, CGEventTapProxy proxy) {
  // Both are created before either is tested; whichever exists is released by its owner.
  auto down = CfRef::adopt(CGEventCreateKeyboardEvent(source, chord.key_code, true));
  auto up = CfRef::adopt(CGEventCreateKeyboardEvent(source, chord.key_code, false));
  if (!down || !up) return false;
  const CGEventFlags flags = event_flags_from_modifiers(chord.modifiers);
  for (const CfRef* event : {&*down, &*up}) {
    // Replaced, not added to: not even Caps Lock may travel with a given-back keystroke.
    CGEventSetFlags(event->as<CGEventRef>(), flags);
    // Noted before it is posted: once posted, it can come back through the tap at once.
    if (tracing()) {
      trace_post({.key_code = chord.key_code, .flags = flags, .down = event == &*down},
                 proxy != nullptr);
    }
    post_tagged(*event, proxy);
  }
  return true;
}

bool repost_copy(CGEventRef event, const KeyEvent& key, CGEventSourceRef source) {
  auto copy = CfRef::adopt(CGEventCreateCopy(event));
  // A copy keeps the user's source, whose posts may suppress the keys typed behind it.
  if (copy && source != nullptr) CGEventSetSource(copy->as<CGEventRef>(), source);
  if (!copy) {
    // Next best: the same key, direction, flags and repeat mark in a new event. Passed as it is,
    // a key-up could overtake its own key-down, which is still on its way.
    copy = CfRef::adopt(CGEventCreateKeyboardEvent(source, key.key_code, key.down));
    if (!copy) return false;
    const auto ref = copy->as<CGEventRef>();
    CGEventSetFlags(ref, key.flags);
    if (key.repeat) CGEventSetIntegerValueField(ref, kCGKeyboardEventAutorepeat, 1);
  }
  if (tracing()) trace_post(key, false);
  post_tagged(*copy);
  return true;
}

std::vector<Chord> perform_actions(const ActionList& actions, CGEventSourceRef source,
                                   CGEventTapProxy proxy) {
  std::vector<Chord> not_posted;
  for (const WatcherAction& action : actions) {
    switch (action.kind) {
      case WatcherAction::Kind::RoleEvent:
        write_event(action.role == GestureRole::Invoke ? "invoke" : "modes");
        break;
      case WatcherAction::Kind::CancelEvent:
        write_event("cancel");
        break;
      case WatcherAction::Kind::SelectEvent:
        write_select_event(action.number);
        break;
      case WatcherAction::Kind::Keystroke:
        // Only a keystroke posted ahead of every tap was noted as on its way.
        if (!post_keystroke(action.chord, source, action.at_tap ? proxy : nullptr) &&
            !action.at_tap) {
          not_posted.push_back(action.chord);
        }
        break;
    }
  }
  return not_posted;
}

bool perform_decision(WatcherContext& watcher, LockedWatcherState decided,
                      const ActionList& actions, CGEventTapProxy proxy, CGEventRef repost,
                      const KeyEvent& repost_key) {
  std::vector<Chord> not_posted;
  bool reposted = true;
  const CGEventSourceRef source = watcher.event_source.load();
  {
    const std::unique_lock order = decided.release_in_order();
    not_posted = perform_actions(actions, source, proxy);
    if (repost != nullptr) reposted = repost_copy(repost, repost_key, source);
  }
  if (not_posted.empty() && reposted) return true;
  // Rare: a post that could not be made. Its note is taken back once the order lock is released,
  // since the state lock is never waited for while the order lock is held.
  if (auto state = watcher.watcher_state.lock()) {
    for (const Chord& chord : not_posted) {
      forget_posted_key(**state, chord.key_code, true);
      forget_posted_key(**state, chord.key_code, false);
    }
    if (!reposted) forget_posted_key(**state, repost_key.key_code, repost_key.down);
  }
  return reposted;
}

}  // namespace kivo
