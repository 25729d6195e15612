#include "watcher/event_tap.h"

#include <utility>

#include "watcher/tap_events.h"

namespace kivo {

namespace {

// A tap refused at start: a missing Input Monitoring permission shows so, and nothing else tells
// the two apart.
CommandError tap_refused() {
  return CommandError(CGPreflightListenEventAccess() ? "failed to create the macOS event tap"
                                                     : "Input Monitoring permission is required");
}

// Makes a tap and disables it at once: nothing runs its callback yet, and an active tap enabled
// now would hold up the user's keys.
Result<CfRef, CommandError> make_tap(CGEventTapOptions options, CGEventMask mask,
                                     CGEventTapCallBack callback, WatcherContext& watcher) {
  auto tap = CfRef::adopt(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options, mask,
                                           callback, &watcher));
  if (!tap) return fail(tap_refused());
  CGEventTapEnable(tap->as<CFMachPortRef>(), false);
  return std::move(*tap);
}

Result<CfRef, CommandError> make_source(const CfRef& tap) {
  auto source = CfRef::adopt(CFMachPortCreateRunLoopSource(nullptr, tap.as<CFMachPortRef>(), 0));
  if (!source) return fail(CommandError("failed to create the macOS run-loop source"));
  return std::move(*source);
}

}  // namespace

Result<EventTap, CommandError> EventTap::install(CGEventTapCallBack callback,
                                                 WatcherContext& watcher) {
  // A window server that may not show this process the keyboard makes the key tap without its
  // key events, which leaves it nothing: null. The pointer tap needs no permission.
  auto key_tap = make_tap(kCGEventTapOptionDefault, KEY_TAP_MASK, callback, watcher);
  if (!key_tap) return fail(key_tap.error());
  auto pointer_tap = make_tap(kCGEventTapOptionListenOnly, POINTER_TAP_MASK, callback, watcher);
  if (!pointer_tap) return fail(pointer_tap.error());
  // Disabled and held by nothing else, a tap goes with its last reference.
  auto key_source = make_source(*key_tap);
  if (!key_source) return fail(key_source.error());
  auto pointer_source = make_source(*pointer_tap);
  if (!pointer_source) return fail(pointer_source.error());
  watcher.event_tap.store(key_tap->as<CFMachPortRef>());
  const CFRunLoopRef loop = CFRunLoopGetCurrent();
  watcher.main_run_loop.store(loop);
  CFRunLoopAddSource(loop, key_source->as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  CFRunLoopAddSource(loop, pointer_source->as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  return EventTap({std::move(*key_tap), std::move(*key_source)},
                  {std::move(*pointer_tap), std::move(*pointer_source)}, loop, watcher);
}

EventTap::~EventTap() {
  if (keys_.tap.get() == nullptr) return;  // moved from
  remove();
}

void EventTap::enable() {
  CGEventTapEnable(keys_.tap.as<CFMachPortRef>(), true);
  CGEventTapEnable(pointer_.tap.as<CFMachPortRef>(), true);
  enabled_ = true;
}

void EventTap::disable() {
  // The system may have disabled the key tap meanwhile; the call then changes nothing.
  if (enabled_) {
    CGEventTapEnable(keys_.tap.as<CFMachPortRef>(), false);
    CGEventTapEnable(pointer_.tap.as<CFMachPortRef>(), false);
  }
  enabled_ = false;
}

void EventTap::take_out(Installed& installed) {
  CFRunLoopRemoveSource(loop_, installed.source.as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  CFMachPortInvalidate(installed.tap.as<CFMachPortRef>());
}

void EventTap::remove() {
  if (removed_) return;
  removed_ = true;
  disable();
  take_out(keys_);
  take_out(pointer_);
  watcher_->event_tap.store(nullptr);
}

}  // namespace kivo
