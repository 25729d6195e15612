// The watcher's decision trace: one line per happening, appended to a file the user names, so
// that what the watcher decided about each key and click can be read afterwards (or drawn by
// scripts/timeline.py).
//
// Off unless started. While off, every call site pays one relaxed load of trace_on and nothing
// more. While on, a record is formatted on the caller's stack and queued under the trace's own
// lock; a thread of the trace's own writes the queue, so no thread of the watcher (the tap
// callback least of all) ever waits for the file. A trace that cannot be written (the disk
// full, the file gone with its disk, a full queue) loses lines, never disturbs the watcher.
//
// Keys are written by code only when they are a configured chord's key, a picker digit or
// Escape; every other key is written as "other", with no code and no flags: the trace must not
// record what the user types.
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

// Opens `path` for appending (created with mode 0600; a symbolic link as the last component is
// refused, and a FIFO nobody reads is refused rather than waited for), notes the configured
// gestures and starts the writer; times count from this call. False, and the trace off, when the
// file cannot be opened or the thread cannot start. Main thread, before the watcher's other
// threads start.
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

// The callback's verdict on a key event: "pass", "swallow" or "repost". `tag` is field 42 and
// `poster` field 41 of the event (read only for a tagged event; 0 otherwise).
void trace_key(std::string_view verdict, const KeyEvent& key, int64_t tag = 0, int64_t poster = 0);
// A mouse-button-down of this type, which always passes.
void trace_mouse_down(CGEventType type, int64_t tag = 0);
// A tagged key event posted: at the tap (by the callback) or ahead of every tap.
void trace_post(const KeyEvent& key, bool at_tap);
// A hold that fired on this chord, or a held-back tap whose window ended (given back, or let go
// for Space), as the timer decided them.
void trace_chord(std::string_view what, Chord chord);
// An event line as it was queued for the parent; `number` only for "select".
void trace_event_line(std::string_view name, uint8_t number = 0);
// A control line taken ("quit", "picker:on", "picker:off", "ignored", "not-utf8"), or the end
// of the input ("end", "failed").
void trace_control(std::string_view what);
// The tap's state: "enabled", or "disabled" with the reason ("timeout", "user", "program").
void trace_tap(std::string_view state, std::string_view reason = {});

}  // namespace kivo
