// The window server's records of the program's event taps, and the tap's port and run-loop
// source as the program holds them (sim/macos/run_loop.cc makes them).
//
// Guarded by state().mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "sim/desktop/stream_item.h"

namespace kivo_sim {

// The mask bits of the events a tap sees only with the permission to read the keyboard.
inline constexpr CGEventMask KEY_EVENT_BITS = (CGEventMask{1} << kCGEventKeyDown) |
                                              (CGEventMask{1} << kCGEventKeyUp) |
                                              (CGEventMask{1} << kCGEventFlagsChanged);

// The window server's side of an event tap. Shared by the tap's port, its run-loop sources and
// the run loops that hold them, as macOS retains them: the tap stays in the event path while
// any of them lives, even after the program released its references.
struct TapRecord {
  uint64_t number = 0;  // the order of creation, from 1: active taps see an event in this order
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
  CGEventMask mask = 0;  // what it asked for, less what the process may not see
  bool listen_only = false;
  bool enabled = true;
  bool invalidated = false;
  // A run loop held its source once: the tap served the user's events, and its state changes
  // are logged (a probe made and taken out at once never is).
  bool in_run_loop = false;
  std::deque<CGEventType> notifications;  // disabled notifications the callback has yet to get
  // A listen-only tap's: events that went on to the application, for its callback to see.
  std::deque<StreamItem> heard;
};

struct MachPortObject final : Object {
  MachPortObject() : Object(Kind::MachPort) {}
  void released() override { tap.reset(); }
  std::shared_ptr<TapRecord> tap;
};

struct RunLoopSourceObject final : Object {
  RunLoopSourceObject() : Object(Kind::RunLoopSource) {}
  void released() override { tap.reset(); }
  std::shared_ptr<TapRecord> tap;  // the source retains its port
};

}  // namespace kivo_sim
