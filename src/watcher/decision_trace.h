// The watcher's decision trace: one line per happening, appended to a file the user names, so
// that what the watcher decided about each key and click can be read afterwards (or drawn by
// scripts/timeline.py).
//
// Off unless started. While off, every call site pays one relaxed load of trace_on and nothing
// more. While on, a record is formatted on the caller's stack and queued under the trace's own
// lock; a thread of the trace's own writes the queue, so no thread of the watcher (the tap
// callback least of all) ever waits for the file. A trace that cannot be written (the disk
// full, the file gone with its disk, a full queue) loses lines, never disturbs the watcher, and
// never leaves a line cut short.
//
// A key event is written by code only when the watcher acts on it as a gesture key (the user's
// events, as the recogniser decides them) or when it is a chord's keystroke (what the watcher
// posts and what comes back tagged); every other key is written as "other", with no code and no
// flags: the trace must not record what the user types.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "gestures/grammar.h"
#include "gestures/recogniser.h"
#include "platform/platform.h"

namespace kivo {

// Set while a trace is being written; may be cleared by the trace's own writer when the file
// fails. Any thread.
extern std::atomic<bool> trace_on;

inline bool tracing() { return trace_on.load(std::memory_order_relaxed); }

// Opens `path` as the trace's file (open_trace_file: the user's own, made 0600, whole lines),
// notes the configured gestures and starts the writer; times count from this call. False, and the
// trace off, when the file cannot be opened or the thread cannot start. Main thread, before the
// watcher's other threads start.
[[nodiscard]] bool start_trace(const char* path, const GestureTable& table);

// Lets the writer write what is queued for up to `patience_ms`, then turns the trace off and
// closes the file; a writer still blocked on the file (a FIFO that stopped being read, a hung
// disk) is left behind and ends with the process. Main thread, after the watcher stopped.
void finish_trace(uint64_t patience_ms = 1000);

// Who posts a keystroke: the thread that runs the tap callback, the timer thread, or the main
// thread once its run loop has returned. Each thread sets its own; the main thread's starts as
// Callback.
enum class TraceSource : uint8_t { Callback, Timer, Stop };
void set_trace_source(TraceSource source);

// The records. Call only when tracing(); each returns at once and never throws.

// The callback's verdict on one of the user's key events: "pass", "swallow" or "repost". `named`
// when the recogniser acted on it as a gesture key (KeyDecision::gesture_key, from the decision
// itself); otherwise it is written as "other".
void trace_key(std::string_view verdict, const KeyEvent& key, bool named);
// A key event carrying the watcher's tag back through the tap, which passes it; `poster` is
// field 41 of the event. Named only when its key and modifiers are exactly a configured chord's.
void trace_returned_key(const KeyEvent& key, int64_t poster);
// A mouse-button-down of this type, which always passes.
void trace_mouse_down(CGEventType type, int64_t tag = 0);
// A tagged key event posted: at the tap (by the callback) or ahead of every tap. Named only when
// its key and modifiers are exactly a configured chord's, as a given-back keystroke's are; the
// copy of a reposted key is otherwise "other".
void trace_post(const KeyEvent& key, bool at_tap);
// What a pass of the timer did: the holds it fired and the held-back taps whose window it ended
// (given back, or let go for Space), one line each, in the order it decided them.
void trace_timer_pass(const TimerPassRecord& record);
// An event line as it was queued for the parent; `number` only for "select".
void trace_event_line(std::string_view name, uint8_t number = 0);
// A control line taken ("quit", "picker:on", "picker:off", "ignored", "not-utf8"), or the end
// of the input ("end", "failed").
void trace_control(std::string_view what);
// The tap's state: "enabled", or "disabled" with the reason ("timeout", "user", "program").
void trace_tap(std::string_view state, std::string_view reason = {});

}  // namespace kivo
