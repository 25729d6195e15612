// A thread's run loop as the simulation keeps it: the tap sources it holds, whether it runs, and
// the work that waits for it (sim/macos/run_loop.cc runs it).
//
// Guarded by state().mutex.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/event_tap.h"
#include "sim/desktop/notification_center.h"
#include "sim/desktop/pending_source.h"
#include "sim/desktop/stream_item.h"

namespace kivo_sim {

// A thread's run loop. Handed out as CFRunLoopRef; lives as long as the process.
struct RunLoop {
  struct Source {
    const void* ref = nullptr;       // identity only: the program may have released it
    std::shared_ptr<TapRecord> tap;  // the loop retains the source, which retains the tap
  };
  std::string name;             // "main" or "thread" in the report
  std::vector<Source> sources;  // until removed, or their port invalidated
  bool running = false;
  bool stop_requested = false;
  std::deque<PendingSource> pending;  // oldest first
  bool in_callback = false;           // a tap or notification callback runs on this loop's thread
  std::deque<PendingNotification> notifications;  // served by CFRunLoopRun only
  // The proxy of the tap callback running on this loop now, valid for CGEventTapPostEvent, and
  // its tap; null between calls.
  CGEventTapProxy proxy = nullptr;
  std::shared_ptr<TapRecord> proxy_tap;
  // What that callback posted at its tap: ahead of the event it returns.
  std::vector<StreamItem> tap_posts;
};

// REQUIRES: state().mutex held, for both.
// The calling thread's run loop, made on first use.
RunLoop& current_loop();
// The loop that holds a source of the tap, or null.
RunLoop* loop_servicing(const TapRecord& tap);

}  // namespace kivo_sim
