#include "gestures/tap_callback.h"

#include "gestures/event_output.h"
#include "gestures/key_synthesis.h"
#include "gestures/watcher_state.h"

namespace kivo {

namespace {

// Event types above this one are never asked for.
constexpr CGEventType HIGHEST_WATCHED_TYPE = kCGEventOtherMouseDown;

CGEventRef on_mouse_down(CGEventRef event) {
  bool pointer = false;
  {
    auto state = lock_watcher_state();
    if (!state) return event;
    pointer = decide_mouse_down(**state);
  }
  if (pointer) write_event("pointer");
  // A click always reaches its target.
  return event;
}

CGEventRef on_key_event(CGEventType type, CGEventRef event) {
  KeyEvent key;
  key.down = type == kCGEventKeyDown;
  key.key_code = static_cast<KeyCode>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
  key.flags = CGEventGetFlags(event);
  key.repeat = key.down && CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0;
  ActionList actions;
  Verdict verdict = Verdict::Pass;
  {
    auto state = lock_watcher_state();
    if (!state) return event;
    verdict = decide_key_event(**state, key, now_ms(), actions);
  }
  // The keystrokes posted here come back through this tap, so the lock must be free by now.
  perform_actions(actions);
  return verdict == Verdict::Swallow ? nullptr : event;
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
  if (CGEventGetIntegerValueField(event, kCGEventSourceStateID) == SELF_EVENT_TAG) return event;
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
