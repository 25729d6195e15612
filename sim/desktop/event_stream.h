// The simulated input stream: events, the event tap, run loops, the input script and the log.
//
// Everything here is guarded by state().mutex. The run loop drops the lock around every call of
// the program's tap callback, so the callback may call any platform function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

// One happening of the input stream, as the script writes it or as the program posted it.
struct StreamItem {
  enum class Kind : uint8_t { Key, Mouse, TapDisabled };
  Kind kind = Kind::Key;
  CGEventType type = kCGEventKeyDown;  // Key and Mouse: the event type
  uint16_t key_code = 0;
  uint64_t flags = 0;
  bool repeat = false;
  int64_t tag = 0;                          // integer field 42, kCGEventSourceUserData
  CGEventType notification = kCGEventNull;  // TapDisabled: kCGEventTapDisabledBy...
};

struct EventObject final : Object {
  EventObject() : Object(Kind::Event) {}
  CGEventType type = kCGEventNull;
  CGEventFlags flags = 0;
  std::map<CGEventField, int64_t> fields;
};

struct MachPortObject final : Object {
  MachPortObject() : Object(Kind::MachPort) {}
  CGEventTapCallBack callback = nullptr;
  void* user_info = nullptr;
  CGEventMask mask = 0;
  bool enabled = false;
};

struct RunLoopSourceObject final : Object {
  RunLoopSourceObject() : Object(Kind::RunLoopSource) {}
  const void* port = nullptr;  // not owned: a released port leaves the source dead
};

// Work that waits for a run loop to turn: a turn handles the oldest one.
struct PendingSource {
  enum class Kind : uint8_t {
    // The shared workspace's next change of frontmost application.
    FrontmostChange,
    // Each distributed notification waiting for its observer joins here, as a kind of its own.
  };
  Kind kind = Kind::FrontmostChange;
};

// A thread's run loop. Handed out as CFRunLoopRef; lives as long as the process.
struct RunLoop {
  std::string name;                  // "main" or "thread" in the report
  std::vector<const void*> sources;  // run-loop sources; released ones count as removed
  bool running = false;
  bool stop_requested = false;
  std::deque<PendingSource> pending;  // oldest first
};

// A line of the input script: its time after the run loop started, and the happening.
struct ScriptItem {
  uint64_t at_ms = 0;
  StreamItem item;
};

// What one line of the input script holds: an item, nothing (blank or comment) or an error.
using ScriptLine = std::variant<std::monostate, ScriptItem, std::string>;
ScriptLine parse_script_line(std::string_view line);

struct EventStream {
  std::condition_variable wake;    // new item, a stop, or the reader's progress
  std::deque<ScriptItem> script;   // read but not yet due, in file order
  std::deque<StreamItem> waiting;  // due, in the order they entered the stream
  bool clock_started = false;
  std::chrono::steady_clock::time_point start;
  std::map<std::thread::id, std::unique_ptr<RunLoop>> loops;
  std::thread::id main_thread;
};

// REQUIRES: state().mutex held, for all of these.
EventStream& stream();
// Milliseconds since the run loop first ran; 0 before.
uint64_t stream_ms();
// Moves every script item whose time has come behind the events already waiting.
void admit_due_items();
// Appends one line to the event log named by KIVO_SIM_EVENTS (nothing when unset).
void log_event(const std::string& what);
// The log's text of a key or mouse event: "keydown 40 flags=0x40000 repeat tag=0x1".
std::string describe(const StreamItem& item);
std::string describe(const EventObject& event);

// Makes the workspace's next change of frontmost application wait on the calling thread's run
// loop, unless it already waits there. REQUIRES: state().mutex held.
void pend_frontmost_change();

// Reads KIVO_SIM_INPUT once: a regular file whole, with the lock released meanwhile; a FIFO on a
// reader thread. Its times count from the run loop's start, which comes after this.
// REQUIRES: `lock` holds state().mutex.
void start_input_script(std::unique_lock<std::mutex>& lock);

}  // namespace kivo_sim
