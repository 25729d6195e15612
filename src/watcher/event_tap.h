// The watcher's event tap, installed on the main thread's run loop.
#pragma once

#include "base/result.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"
#include "protocol/command.h"

namespace kivo {

// Owns the tap and its run-loop source; main thread only. Move-only.
//
// The trap: while the tap is enabled in the system's event path, every key and click of the
// user waits for its callback, which runs only while this thread runs its run loop. So the tap
// is enabled only right before the loop runs, and is taken out of the path (disabled, its source
// removed from the loop, its port invalidated) before anything else can wait. Releasing the
// references would not do: the run loop keeps the source, and the source keeps the tap.
class EventTap final {
 public:
  // Creates the tap for `callback` and disables it at once (macOS creates it enabled), then adds
  // its source to this thread's run loop. Stores event_tap and main_run_loop.
  [[nodiscard]] static Result<EventTap, CommandError> install(CGEventTapCallBack callback);

  EventTap(EventTap&& other) noexcept = default;
  EventTap& operator=(EventTap&&) = delete;
  EventTap(const EventTap&) = delete;
  EventTap& operator=(const EventTap&) = delete;
  // Takes the tap out of the event path if that was not done yet, then releases the port, after
  // its source.
  ~EventTap();

  // Call right before the run loop runs.
  void enable();
  // Events no longer wait at the tap. Call as soon as the run loop has returned.
  void disable();
  // Disables the tap, removes its source from the run loop and invalidates its port.
  void remove();

 private:
  EventTap(CfRef tap, CfRef source, CFRunLoopRef loop)
      : tap_(std::move(tap)), source_(std::move(source)), loop_(loop) {}

  // Declared in this order so that the source is released before the tap.
  CfRef tap_;
  CfRef source_;
  CFRunLoopRef loop_;
  bool enabled_ = false;
  bool removed_ = false;
};

}  // namespace kivo
