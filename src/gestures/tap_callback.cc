#include "gestures/tap_callback.h"

#include "gestures/event_output.h"
#include "gestures/key_synthesis.h"
#include "gestures/watcher_state.h"

namespace kivo {

namespace {

// Event types above this one are never asked for.
constexpr CGEventType HIGHEST_WATCHED_TYPE = kCGEventOtherMouseDown;

CGEventRef on_mouse_down(CGEventRef event) {
  auto state = lock_watcher_state();
  if (!state) return event;
  const bool pointer = decide_mouse_down(**state);
  const std::unique_lock order = state->release_in_order();
  if (pointer) write_event("pointer");
  // A click always reaches its target.
  return event;
}

// The key code and direction; the flags and the repeat mark are read only where they count.
KeyEvent read_key_event(CGEventType type, CGEventRef event) {
  KeyEvent key;
  key.down = type == kCGEventKeyDown;
  key.key_code = static_cast<KeyCode>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
  return key;
}

CGEventRef on_key_event(CGEventType type, CGEventRef event) {
  KeyEvent key = read_key_event(type, event);
  key.flags = CGEventGetFlags(event);
  key.repeat = key.down && CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0;
  ActionList actions;
  auto state = lock_watcher_state();
  if (!state) return event;
  const Verdict verdict = decide_key_event(**state, key, now_ms(), actions);
  // The keystrokes posted here come back through this tap, so the state lock is released first.
  const bool reposted = perform_decision(std::move(*state), actions,
                                         verdict == Verdict::Repost ? event : nullptr, key);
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

// The watcher's own key event has come back and goes on untouched; what was on its way is now
// one event less.
CGEventRef on_own_event(CGEventType type, CGEventRef event) {
  if (type != kCGEventKeyDown && type != kCGEventKeyUp) return event;
  const KeyEvent key = read_key_event(type, event);
  if (auto state = lock_watcher_state()) note_own_key_event(**state, key);
  return event;
}

}  // namespace

CGEventRef on_tap_event(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    // The system turns off a tap it finds too slow; the events it missed meanwhile are gone.
    if (const CFMachPortRef tap = event_tap.load()) CGEventTapEnable(tap, true);
    return event;
  }
  if (event == nullptr) return nullptr;
  // The watcher's own keystrokes are never recognised, whatever chord they form.
  if (CGEventGetIntegerValueField(event, kCGEventSourceUserData) == SELF_EVENT_TAG) {
    return on_own_event(type, event);
  }
  if (type > HIGHEST_WATCHED_TYPE) return event;
  switch (type) {
    case kCGEventLeftMouseDown:
    case kCGEventRightMouseDown:
    case kCGEventOtherMouseDown:
      return on_mouse_down(event);
    case kCGEventKeyDown:
    case kCGEventKeyUp:
      return on_key_event(type, event);
    default:
      return event;
  }
}

}  // namespace kivo
