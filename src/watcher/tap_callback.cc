#include "watcher/tap_callback.h"

#include <unistd.h>

#include "watcher/decision_trace.h"
#include "watcher/event_output.h"
#include "watcher/exception_failure.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_reading.h"
#include "watcher/tap_events.h"
#include "watcher/watcher_context.h"

namespace kivo {

namespace {

// Event types above this one are never asked for.
constexpr CGEventType HIGHEST_WATCHED_TYPE = kCGEventOtherMouseDown;

CGEventRef on_mouse_down(WatcherContext& watcher, CGEventType type, CGEventRef event) {
  if (tracing()) trace_mouse_down(type);
  auto state = watcher.watcher_state.lock();
  if (!state) return event;
  const bool pointer = decide_mouse_down(**state);
  const std::unique_lock order = state->release_in_order();
  if (pointer) write_event("pointer");
  // A click always reaches its target.
  return event;
}

// The verdict as the event left the callback: a repost whose copy could not be made passed.
std::string_view verdict_word(Verdict verdict, bool reposted) {
  switch (verdict) {
    case Verdict::Swallow:
      return "swallow";
    case Verdict::Repost:
      return reposted ? "repost" : "pass";
    case Verdict::Pass:
      break;
  }
  return "pass";
}

// The key code and direction; the flags and the repeat mark are read only where they count.
KeyEvent read_key_event(CGEventType type, CGEventRef event) {
  KeyEvent key;
  key.down = type == kCGEventKeyDown;
  key.key_code = static_cast<KeyCode>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
  return key;
}

CGEventRef on_key_event(WatcherContext& watcher, CGEventTapProxy proxy, CGEventType type,
                        CGEventRef event) {
  KeyEvent key = read_key_event(type, event);
  key.flags = CGEventGetFlags(event);
  key.repeat = key.down && CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0;
  const bool traced = tracing();
  ActionList actions;
  auto state = watcher.watcher_state.lock();
  if (!state) {
    if (traced) trace_key("pass", key, false);
    return event;
  }
  // What the keyboard showed of this key before no longer says that its release went unseen.
  note_key_event_seen(state->permission(), key.key_code);
  const KeyDecision decision = decide_key(**state, key, watcher.now_ms(), actions);
  const Verdict verdict = decision.verdict;
  // The keystrokes posted here pass through this tap again or not at all, so the state lock is
  // released first.
  const bool reposted = perform_decision(watcher, std::move(*state), actions, proxy,
                                         verdict == Verdict::Repost ? event : nullptr, key);
  if (traced) trace_key(verdict_word(verdict, reposted), key, decision.gesture_key);
  switch (verdict) {
    case Verdict::Pass:
      return event;
    case Verdict::Swallow:
      return nullptr;
    case Verdict::Repost:
      // Without its copy the key goes on as it is, out of order rather than lost.
      return reposted ? nullptr : event;
  }
  return event;
}

// A key event carrying the tag passes untouched: neither this watcher's own keystroke nor one
// that another watcher gave back is ever recognised again, so no keystroke goes back and forth.
// But only what this process posted is one of its own posts coming back, as the system, not the
// poster, says who posted it; another's post of a key held down is noted, as it makes the
// keyboard's answer for that key worthless.
CGEventRef on_tagged_event(WatcherContext& watcher, CGEventType type, CGEventRef event) {
  if (type != kCGEventKeyDown && type != kCGEventKeyUp) {
    if (tracing() && type <= HIGHEST_WATCHED_TYPE) trace_mouse_down(type, SELF_EVENT_TAG);
    return event;
  }
  const int64_t poster = CGEventGetIntegerValueField(event, kCGEventSourceUnixProcessID);
  const KeyEvent key = read_key_event(type, event);
  if (tracing()) {
    KeyEvent shown = key;
    shown.flags = CGEventGetFlags(event);
    trace_returned_key(shown, poster);
  }
  if (auto state = watcher.watcher_state.lock()) {
    if (poster == ::getpid()) {
      note_own_key_event(**state, key);
    } else {
      note_foreign_key_event(**state, key.key_code);
    }
  }
  return event;
}

// The system turned the tap off: too slow, at the user's request, or because the tap held the
// user's input without its permission. Only while the permission holds is it turned on again
// (permission_reading.h).
void on_tap_disabled(WatcherContext& watcher, CGEventType type) {
  if (watcher.event_tap.load() == nullptr) return;
  if (tracing()) trace_tap("disabled", type == kCGEventTapDisabledByTimeout ? "timeout" : "user");
  read_permission_after_tap_turned_off(watcher);
}

CGEventRef decide_tap_event(WatcherContext& watcher, CGEventTapProxy proxy, CGEventType type,
                            CGEventRef event) {
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    on_tap_disabled(watcher, type);
    return event;
  }
  if (event == nullptr) return nullptr;
  if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == SELF_EVENT_TAG) {
    return on_tagged_event(watcher, type, event);
  }
  if (type > HIGHEST_WATCHED_TYPE) return event;
  switch (type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
      return on_mouse_down(watcher, type, event);
    case kCGEventKeyDown:
    case kCGEventKeyUp:
      return on_key_event(watcher, proxy, type, event);
    default:
      return event;
  }
}

}  // namespace

CGEventRef on_tap_event(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                        void* user_info) {
  if (user_info == nullptr) return event;
  WatcherContext& watcher = *static_cast<WatcherContext*>(user_info);
  try {
    return decide_tap_event(watcher, proxy, type, event);
  } catch (...) {
    // Nothing may unwind into the system's frames. The watcher ends with the failure, and the
    // event goes on untouched.
    std::optional<CommandError> failure = failure_of_current_exception();
    const bool out_of_memory = !failure;
    try {
      request_stop(watcher, std::move(failure), out_of_memory);
    } catch (...) {
      // The thread primitives themselves failed; the event still goes on.
    }
    return event;
  }
}

}  // namespace kivo
