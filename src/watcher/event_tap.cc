#include "watcher/event_tap.h"

#include <utility>

#include "watcher/watcher_state.h"

namespace kivo {

Result<EventTap, CommandError> EventTap::install(CGEventTapCallBack callback) {
  auto tap =
      CfRef::adopt(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                    kCGEventTapOptionDefault, EVENT_TAP_MASK, callback, nullptr));
  if (!tap) {
    // A refused tap is how a missing Input Monitoring permission shows.
    return fail(CommandError(CGPreflightListenEventAccess()
                                 ? "failed to create the macOS event tap"
                                 : "Input Monitoring permission is required"));
  }
  const auto port = tap->as<CFMachPortRef>();
  // Nothing runs its callback yet: enabled now, it would hold up the user's keys.
  CGEventTapEnable(port, false);
  event_tap.store(port);
  auto source = CfRef::adopt(CFMachPortCreateRunLoopSource(nullptr, port, 0));
  if (!source) {
    // Disabled and held by nothing else, the tap goes with its last reference.
    event_tap.store(nullptr);
    return fail(CommandError("failed to create the macOS run-loop source"));
  }
  const CFRunLoopRef loop = CFRunLoopGetCurrent();
  main_run_loop.store(loop);
  CFRunLoopAddSource(loop, source->as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  return EventTap(std::move(*tap), std::move(*source), loop);
}

EventTap::~EventTap() {
  if (tap_.get() == nullptr) return;  // moved from
  remove();
}

void EventTap::enable() {
  CGEventTapEnable(tap_.as<CFMachPortRef>(), true);
  enabled_ = true;
}

void EventTap::disable() {
  // The system may have disabled it meanwhile; the call then changes nothing.
  if (enabled_) CGEventTapEnable(tap_.as<CFMachPortRef>(), false);
  enabled_ = false;
}

void EventTap::remove() {
  if (removed_) return;
  removed_ = true;
  disable();
  CFRunLoopRemoveSource(loop_, source_.as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  CFMachPortInvalidate(tap_.as<CFMachPortRef>());
  event_tap.store(nullptr);
}

}  // namespace kivo
