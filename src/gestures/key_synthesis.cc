#include "gestures/key_synthesis.h"

#include <utility>

#include "ax/cf_ref.h"
#include "gestures/event_output.h"
#include "gestures/watcher_state.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// Tags the event, replaces all its flags, posts it and releases it.
void post_tagged(CfRef event, CGEventFlags flags) {
  const auto ref = event.as<CGEventRef>();
  CGEventSetIntegerValueField(ref, kCGEventSourceStateID, SELF_EVENT_TAG);
  // Replaced, not added to: not even Caps Lock may travel with a given-back keystroke.
  CGEventSetFlags(ref, flags);
  CGEventPost(kCGHIDEventTap, ref);
}

}  // namespace

void post_keystroke(Chord chord) {
  // Both are created before either is tested; whichever exists is released by its owner.
  Result<CfRef> down = require_non_null(CGEventCreateKeyboardEvent(nullptr, chord.key_code, true));
  Result<CfRef> up = require_non_null(CGEventCreateKeyboardEvent(nullptr, chord.key_code, false));
  if (!down || !up) return;
  const CGEventFlags flags = event_flags_from_modifiers(chord.modifiers);
  post_tagged(std::move(*down), flags);
  post_tagged(std::move(*up), flags);
}

void perform_actions(const ActionList& actions) {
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
        post_keystroke(action.chord);
        break;
    }
  }
}

}  // namespace kivo
