// The simulated input stream: the events waiting for the taps, the script's lines not yet due,
// the run loops and taps of the program, the keyboard's and the permission's state as the
// stream changes them, and the functions that move it on.
//
// Everything here is guarded by state().mutex. The run loop drops the lock around every call of
// the program's tap callback and of a notification's callback, so the callbacks may call any
// platform function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/event_log.h"
#include "sim/desktop/event_tap.h"
#include "sim/desktop/events.h"
#include "sim/desktop/input_script.h"
#include "sim/desktop/notification_center.h"
#include "sim/desktop/pending_source.h"
#include "sim/desktop/run_loop.h"
#include "sim/desktop/state.h"
#include "sim/desktop/stream_item.h"

namespace kivo_sim {

// How long an event waits at a tap whose callback nobody runs, or at a tap without its
// permission, before the system disables the tap.
inline constexpr uint64_t TAP_TIMEOUT_MS = 1000;
// How long AXIsProcessTrusted goes on answering the old value after the permission changed.
inline constexpr uint64_t TRUST_ANSWER_LAG_MS = 500;

struct EventStream {
  std::condition_variable wake;    // new item, a change of the tap or a loop, or a stop
  std::deque<ScriptItem> script;   // read but not yet due, in file order
  std::deque<StreamItem> waiting;  // due, in the order they entered the stream
  bool clock_started = false;
  std::chrono::steady_clock::time_point start;
  bool loop_has_run = false;  // changes of the tap's state are logged from then on
  std::map<std::thread::id, std::unique_ptr<RunLoop>> loops;
  std::thread::id main_thread;
  std::vector<std::weak_ptr<TapRecord>> taps;  // the program's taps, in the order made
  uint64_t taps_made = 0;
  // The active tap whose callback decides an event now: nothing behind that event overtakes it
  // while the tap is enabled.
  std::shared_ptr<TapRecord> in_flight;
  uint64_t proxies_made = 0;
  // The keyboard as the script's delivered events left it: every source's, and the HID
  // system's alone.
  std::map<uint16_t, bool> session_keys_down;
  std::map<uint16_t, bool> hid_keys_down;
  std::vector<std::pair<uint64_t, bool>> trust_changes;  // times and new values, in order
  std::optional<bool> first_trust_answer;                // what AXIsProcessTrusted answered first
  // The source of events that name none.
  std::shared_ptr<SourceSettings> default_source = std::make_shared<SourceSettings>();
  // Until when the user's key events reach nobody, after a post that suppresses them.
  uint64_t suppressed_until_ms = 0;
  bool secure_input = false;  // a password field has focus: key events reach no tap
  std::vector<Observer> observers;
};

// REQUIRES: state().mutex held, for all of these.
EventStream& stream();
// Milliseconds since the stream's clock started; 0 before.
uint64_t stream_ms();
// Starts the stream's clock once: reads a regular input script whole (with the lock released
// meanwhile; a FIFO on a reader thread) and starts the system's thread, which moves the stream
// on while no run loop does. The program's tap creation starts it, or else its first run loop.
// REQUIRES: `lock` holds state().mutex.
void start_stream_clock(std::unique_lock<std::mutex>& lock);

// Where the stream stands after advance_stream.
struct StreamAdvance {
  // The loop whose tap callback the event at the head of the stream waits for, if any, and
  // that tap.
  RunLoop* head_waits_for = nullptr;
  std::shared_ptr<TapRecord> head_tap;
  // When something is due next (an event waiting for a callback times out, a held mouse-down
  // goes on, a script line comes due); none while nothing is.
  std::optional<uint64_t> next_ms;
};
// Moves the stream on as far as it can without a callback: admits the script items whose time
// has come (applying at once the script's changes of the permission and Secure Input),
// passes to the applications every event no tap takes, and times out a tap that nobody serviced
// or that holds events without its permission.
StreamAdvance advance_stream();
// The program's taps while they are in the event path (created, not invalidated, retained by
// something), in the order made.
std::vector<std::shared_ptr<TapRecord>> live_taps();
// The event went on to the application: every listen-only tap that asks for it hears of it.
void reach_application(const StreamItem& item);
// A post from a source that suppresses local events starts its interval, when the system does
// that at all.
void note_post(const std::shared_ptr<SourceSettings>& source);
// The keyboard's state from the script's events: an event the tap takes or passes counts.
void note_delivered(const StreamItem& item);
// The permission as it is now, and as AXIsProcessTrusted answers it (which lags the change, or
// under a stale answer never changes).
bool accessibility_granted();
bool accessibility_answer();

}  // namespace kivo_sim
