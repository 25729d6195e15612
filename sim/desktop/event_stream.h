// The simulated input stream: events, the event tap, run loops, the input script, the
// accessibility permission as it changes, distributed notifications and the log.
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
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

// How long an event waits at a tap whose callback nobody runs, or at a tap without its
// permission, before the system disables the tap.
inline constexpr uint64_t TAP_TIMEOUT_MS = 1000;
// How long AXIsProcessTrusted goes on answering the old value after the permission changed.
inline constexpr uint64_t TRUST_ANSWER_LAG_MS = 500;
// How long a post suppresses the user's input when its source did not say otherwise.
inline constexpr double DEFAULT_SUPPRESSION_INTERVAL_S = 0.25;
// The mask bits of the events a tap sees only with the permission to read the keyboard.
inline constexpr CGEventMask KEY_EVENT_BITS = (CGEventMask{1} << kCGEventKeyDown) |
                                              (CGEventMask{1} << kCGEventKeyUp) |
                                              (CGEventMask{1} << kCGEventFlagsChanged);
// The distributed notification the system posts when an accessibility permission changes.
inline constexpr const char* ACCESSIBILITY_NOTIFICATION = "com.apple.accessibility.api";

// One happening of the input stream, as the script writes it or as the program posted it.
struct StreamItem {
  // Accessibility and SecureInput change the system's state at their time, ahead of any event
  // that waits at the tap; TapDisabled in its place in the stream.
  enum class Kind : uint8_t { Key, Mouse, TapDisabled, Accessibility, SecureInput };
  Kind kind = Kind::Key;
  CGEventType type = kCGEventKeyDown;  // Key and Mouse: the event type
  uint16_t key_code = 0;
  uint64_t flags = 0;
  bool repeat = false;
  int64_t tag = 0;                          // integer field 42, kCGEventSourceUserData
  int64_t pid = 0;                          // integer field 41, kCGEventSourceUnixProcessID
  bool pid_self = false;                    // script: pid=self, the program's pid once due
  CGEventType notification = kCGEventNull;  // TapDisabled: kCGEventTapDisabledBy...
  bool granted =
      false;  // Accessibility: the permission; SecureInput: whether it is on, from now on
  bool from_script = false;  // the user's: it sets the keyboard's state
  // Script: from another source than the HID system, so that only the session's table counts it.
  bool session_source = false;
  uint64_t arrived_ms = 0;  // when it entered the stream, or reached the tap it waits at
  // The creation number of the last tap it has passed (0: none yet); the taps made after that
  // one are still ahead of it.
  uint64_t after_tap = 0;
  // Posted at a tap: the log showed it then, and the application receives it without another
  // line once no later tap takes it.
  bool tap_posted = false;
  // It reached the tap numbered `held_at` while the tap had no permission: that tap's callback
  // never sees it.
  bool held_without_permission = false;
  uint64_t held_at = 0;
};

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
  std::deque<CGEventType> notifications;  // disabled notifications the callback has yet to get
  // A listen-only tap's: events that went on to the application, for its callback to see.
  std::deque<StreamItem> heard;
};

// What an event source sets about the user's input after its posts. Shared by the source and
// the events tied to it, as an event retains its source.
struct SourceSettings {
  CGEventSourceStateID state = kCGEventSourceStateCombinedSessionState;
  double suppression_interval_s = DEFAULT_SUPPRESSION_INTERVAL_S;
  // By suppression state: the classes of local events let through while it lasts.
  CGEventFilterMask filter[2] = {0, 0};
};

struct EventSourceObject final : Object {
  EventSourceObject() : Object(Kind::EventSource) {}
  void released() override { settings.reset(); }
  std::shared_ptr<SourceSettings> settings;
};

struct EventObject final : Object {
  EventObject() : Object(Kind::Event) {}
  CGEventType type = kCGEventNull;
  CGEventFlags flags = 0;
  std::map<CGEventField, int64_t> fields;
  std::shared_ptr<SourceSettings> source;  // null: the system's default source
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

// The distributed notification center: a constant, one per process.
struct NotificationCenterObject final : Object {
  NotificationCenterObject() : Object(Kind::NotificationCenter) {}
};

// A notification on its way to the run loop of the thread that registered its observer.
struct PendingNotification {
  CFNotificationCallback callback = nullptr;
  const void* observer = nullptr;
  std::string name;
};

// An observer registered with the distributed notification center.
struct Observer {
  const void* observer = nullptr;
  CFNotificationCallback callback = nullptr;
  std::optional<std::string> name;  // none: every notification
  std::thread::id thread;
};

// Work that waits for a run loop to turn: a turn handles the oldest one.
struct PendingSource {
  enum class Kind : uint8_t {
    // The shared workspace's next change of frontmost application.
    FrontmostChange,
  };
  Kind kind = Kind::FrontmostChange;
};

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

// A line of the input script: its time after the stream's clock started, and the happening.
struct ScriptItem {
  uint64_t at_ms = 0;
  StreamItem item;
};

// What one line of the input script holds: an item, nothing (blank or comment) or an error.
using ScriptLine = std::variant<std::monostate, ScriptItem, std::string>;
ScriptLine parse_script_line(std::string_view line);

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
// The loop that holds a source of the tap, or null.
RunLoop* loop_servicing(const TapRecord& tap);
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
// Delivers one notification pending for this loop, with the lock dropped around the
// observer's callback; false when none is pending. A pending notification is a source that a
// turn of the loop handles. REQUIRES: `lock` holds state().mutex.
bool deliver_pending_notification(std::unique_lock<std::mutex>& lock, RunLoop& loop);
// The calling thread's run loop, made on first use.
RunLoop& current_loop();
// The distributed notification center, and the constant string of a notification's name.
CFNotificationCenterRef distributed_center();
CFStringRef notification_name(const std::string& name);

// Appends one line to the event log named by KIVO_SIM_EVENTS (nothing when unset).
void log_event(const std::string& what);
// The log's text of a key or mouse event: "keydown 40 flags=0x40000 repeat tag=0x1 pid=7".
std::string describe(const StreamItem& item);
std::string describe(const EventObject& event);

// Makes the workspace's next change of frontmost application wait on the calling thread's run
// loop, unless it already waits there. REQUIRES: state().mutex held.
void pend_frontmost_change();

// Reads KIVO_SIM_INPUT once: a regular file whole, with the lock released meanwhile; a FIFO on a
// reader thread. REQUIRES: `lock` holds state().mutex.
void start_input_script(std::unique_lock<std::mutex>& lock);

}  // namespace kivo_sim
