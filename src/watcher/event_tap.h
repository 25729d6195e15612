// The watcher's event taps, installed on the main thread's run loop.
#pragma once

#include "base/result.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"
#include "protocol/command.h"
#include "watcher/watcher_context.h"

namespace kivo {

// Owns the two taps and their run-loop sources; main thread only. Move-only.
//
// Key events go to an active tap, which may swallow or repost them; mouse-downs to a listen-only
// one, which sees each click after it went on: a click never waits for the watcher, even while
// the active tap is stuck without its permission.
//
// The trap: while the active tap is enabled in the system's event path, every key of the user
// waits for its callback, which runs only while this thread runs its run loop. So the taps are
// enabled only right before the loop runs, and are taken out of the path (disabled, their sources
// removed from the loop, their ports invalidated) before anything else can wait. Releasing the
// references would not do: the run loop keeps a source, and the source keeps its tap.
class EventTap final {
 public:
  // Creates both taps for `callback`, with `watcher` as their user info, and disables each at
  // once (macOS creates them enabled), then adds their sources to this thread's run loop. Stores
  // the watcher's event_tap (the key tap) and main_run_loop.
  [[nodiscard]] static Result<EventTap, CommandError> install(CGEventTapCallBack callback,
                                                              WatcherContext& watcher);

  EventTap(EventTap&& other) noexcept = default;
  EventTap& operator=(EventTap&&) = delete;
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;
  // Takes the taps out of the event path if that was not done yet, then releases each port,
  // after its source.
  ~EventTap();

  // Call right before the run loop runs.
  void enable();
  // Events no longer wait at the taps. Call as soon as the run loop has returned.
  void disable();
  // Disables the taps, removes their sources from the run loop and invalidates their ports.
  void remove();

 private:
  // One tap and its source. Declared in this order so that the source is released before the
  // tap.
  struct Installed {
    CfRef tap;
    CfRef source;
  };

  EventTap(Installed keys, Installed pointer, CFRunLoopRef loop, WatcherContext& watcher)
      : keys_(std::move(keys)), pointer_(std::move(pointer)), loop_(loop), watcher_(&watcher) {}

  void take_out(Installed& installed);

  Installed keys_;
  Installed pointer_;
  CFRunLoopRef loop_;
  WatcherContext* watcher_;
  bool enabled_ = false;
  bool removed_ = false;
};

}  // namespace kivo
