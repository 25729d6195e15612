// The event tap and the run loop: CFRunLoopRun hands the input stream to the tap's callback one
// event at a time, and the notifications pending for its thread to their observers, on the
// thread that runs the loop.
#include <string>

#include "sim/desktop/event_stream.h"
#include "sim/desktop/number_text.h"
#include "sim/desktop/utf16.h"

using kivo_sim::EventObject;
using kivo_sim::EventStream;
using kivo_sim::Kind;
using kivo_sim::MachPortObject;
using kivo_sim::Object;
using kivo_sim::Owner;
using kivo_sim::RunLoop;
using kivo_sim::RunLoopSourceObject;
using kivo_sim::state;
using kivo_sim::stream;
using kivo_sim::StreamItem;
using kivo_sim::TapRecord;

namespace {

std::string text_of(CFStringRef string) {
  const auto* object = static_cast<const kivo_sim::StringObject*>(state().find(string));
  if (object == nullptr || object->kind != Kind::String) return "?";
  return kivo_sim::utf8_from_utf16_lossy(object->units.view());
}

RunLoop& loop_of(CFRunLoopRef ref, const char* function) {
  for (auto& [thread, loop] : stream().loops) {
    if (reinterpret_cast<CFRunLoopRef>(loop.get()) == ref) return *loop;
  }
  state().bad_reference(function);
}

CGEventRef as_ref(Object* object) { return reinterpret_cast<CGEventRef>(object); }

// The tap just stopped taking events (or took them again): what waits at it goes on now, as on a
// Mac, and not when the system thread next wakes, which may be after the program has ended.
// REQUIRES: state().mutex is held.
void tap_changed() {
  if (stream().clock_started) kivo_sim::advance_stream();
  stream().wake.notify_all();
}

// Runs the tap's callback with the lock dropped, under a proxy that is valid for this call
// only. What the callback posted at its tap is then ahead of everything waiting.
// REQUIRES: `lock` holds state().mutex.
CGEventRef call_tap(std::unique_lock<std::mutex>& lock, RunLoop& loop,
                    const std::shared_ptr<TapRecord>& tap, CGEventType type, CGEventRef event) {
  EventStream& s = stream();
  const CGEventTapCallBack callback = tap->callback;
  void* const user_info = tap->user_info;
  // Opaque, never dereferenced: a new value for every call, so that a stale one is refused.
  loop.proxy = reinterpret_cast<CGEventTapProxy>(static_cast<uintptr_t>(++s.proxies_made) << 4);
  loop.proxy_tap = tap;
  const CGEventTapProxy proxy = loop.proxy;
  loop.in_callback = true;
  lock.unlock();
  const CGEventRef result = callback(proxy, type, event, user_info);
  lock.lock();
  loop.in_callback = false;
  loop.proxy = nullptr;
  loop.proxy_tap.reset();
  s.wake.notify_all();
  return result;
}

// The taps after the posting one see what it posted, before the event its callback returns.
// REQUIRES: state().mutex held.
void enter_tap_posts(RunLoop& loop) {
  for (auto it = loop.tap_posts.rbegin(); it != loop.tap_posts.rend(); ++it) {
    stream().waiting.push_front(*it);
  }
  loop.tap_posts.clear();
}

// The event as a tap's callback gets it, lent for the call.
EventObject* lend_event(const StreamItem& item) {
  auto* event = state().make<EventObject>(Owner::System);
  event->type = item.type;
  event->flags = item.flags;
  if (item.kind == StreamItem::Kind::Key) {
    event->fields[kCGKeyboardEventKeycode] = item.key_code;
    if (item.repeat) event->fields[kCGKeyboardEventAutorepeat] = 1;
  }
  if (item.tag != 0) event->fields[kCGEventSourceUserData] = item.tag;
  if (item.pid != 0) event->fields[kCGEventSourceUnixProcessID] = item.pid;
  return event;
}

int64_t field_of(const EventObject& event, CGEventField number) {
  const auto it = event.fields.find(number);
  return it == event.fields.end() ? 0 : it->second;
}

// Hands one event to an active tap's callback. A swallowed event is logged at once; one that
// the callback returns goes on from that tap, to the next tap or to the application.
// REQUIRES: `lock` holds state().mutex.
void deliver(std::unique_lock<std::mutex>& lock, RunLoop& loop,
             const std::shared_ptr<TapRecord>& tap, const StreamItem& item) {
  kivo_sim::note_delivered(item);
  EventObject* event = lend_event(item);
  stream().in_flight = tap;
  const CGEventRef result = call_tap(lock, loop, tap, item.type, as_ref(event));
  stream().in_flight.reset();
  if (result == nullptr) {
    kivo_sim::log_event("swallow " + kivo_sim::describe(item));
  } else {
    const Object* returned = state().find(result);
    if (returned == nullptr || returned->kind != Kind::Event) state().bad_reference("tap callback");
    const auto& object = *static_cast<const EventObject*>(returned);
    StreamItem next = item;
    next.flags = object.flags;
    next.key_code = static_cast<uint16_t>(field_of(object, kCGKeyboardEventKeycode));
    next.repeat = field_of(object, kCGKeyboardEventAutorepeat) != 0;
    next.tag = field_of(object, kCGEventSourceUserData);
    next.pid = field_of(object, kCGEventSourceUnixProcessID);
    next.after_tap = tap->number;
    next.arrived_ms = kivo_sim::stream_ms();
    stream().waiting.push_front(next);
  }
  enter_tap_posts(loop);
  state().retire(event);
  kivo_sim::advance_stream();
}

// Shows a listen-only tap's callback one event that already went on; what it returns changes
// nothing. REQUIRES: `lock` holds state().mutex.
void show_heard(std::unique_lock<std::mutex>& lock, RunLoop& loop,
                const std::shared_ptr<TapRecord>& tap) {
  const StreamItem item = tap->heard.front();
  tap->heard.pop_front();
  EventObject* event = lend_event(item);
  call_tap(lock, loop, tap, item.type, as_ref(event));
  enter_tap_posts(loop);
  state().retire(event);
}

// Handles the loop's oldest pending source; false when nothing was pending.
bool handle_pending_source(RunLoop& loop) {
  if (loop.pending.empty()) return false;
  const kivo_sim::PendingSource source = loop.pending.front();
  loop.pending.pop_front();
  switch (source.kind) {
    case kivo_sim::PendingSource::Kind::FrontmostChange: {
      kivo_sim::Desktop& desktop = state().desktop;
      auto& answered = desktop.frontmost_answered;
      if (answered && *answered + 1 < desktop.frontmost.size()) ++*answered;
      break;
    }
  }
  return true;
}

// The tap whose source is in the loop and that has a notification for its callback.
std::shared_ptr<TapRecord> tap_with_notification(const RunLoop& loop) {
  for (const RunLoop::Source& source : loop.sources) {
    if (!source.tap->notifications.empty()) return source.tap;
  }
  return nullptr;
}

// The listen-only tap whose source is in the loop and that heard an event, the oldest made first.
std::shared_ptr<TapRecord> tap_with_heard_event(const RunLoop& loop) {
  for (const RunLoop::Source& source : loop.sources) {
    if (!source.tap->heard.empty()) return source.tap;
  }
  return nullptr;
}

// One piece of work for the loop, if any is ready: a pending notification, a disabled
// notification for the tap's callback, or the event at the head of the stream. False, with the
// time to look again, when none is.
// REQUIRES: `lock` holds state().mutex.
bool serve_one(std::unique_lock<std::mutex>& lock, RunLoop& loop,
               std::optional<uint64_t>& next_ms) {
  if (handle_pending_source(loop)) return true;
  const kivo_sim::StreamAdvance advance = kivo_sim::advance_stream();
  if (kivo_sim::deliver_pending_notification(lock, loop)) return true;
  if (const std::shared_ptr<TapRecord> tap = tap_with_notification(loop)) {
    const CGEventType notification = tap->notifications.front();
    tap->notifications.pop_front();
    call_tap(lock, loop, tap, notification, nullptr);
    return true;
  }
  if (const std::shared_ptr<TapRecord> tap = tap_with_heard_event(loop)) {
    show_heard(lock, loop, tap);
    return true;
  }
  if (advance.head_waits_for == &loop) {
    const StreamItem item = stream().waiting.front();
    stream().waiting.pop_front();
    deliver(lock, loop, advance.head_tap, item);
    return true;
  }
  next_ms = advance.next_ms;
  return false;
}

}  // namespace

namespace kivo_sim {

void pend_frontmost_change() {
  RunLoop& loop = kivo_sim::current_loop();
  for (const PendingSource& source : loop.pending) {
    if (source.kind == PendingSource::Kind::FrontmostChange) return;
  }
  loop.pending.push_back({PendingSource::Kind::FrontmostChange});
}

}  // namespace kivo_sim

extern "C" {

CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask events_of_interest,
                               CGEventTapCallBack callback, void* user_info) {
  std::unique_lock lock(state().mutex);
  const std::string call = "CGEventTapCreate " + std::to_string(tap) + " " + std::to_string(place) +
                           " " + std::to_string(options) + " " +
                           std::to_string(events_of_interest) + " -> ";
  const bool fails = state().next_call_fails("CGEventTapCreate");
  // The window server checks the permissions themselves, as they stand now, and leaves out of
  // the mask the key events the process may not see.
  const kivo_sim::Desktop& desktop = state().desktop;
  const bool listen_only = options == kCGEventTapOptionListenOnly;
  const bool sees_keys =
      listen_only ? desktop.input_monitoring
                  : kivo_sim::accessibility_granted() &&
                        (desktop.input_monitoring || !desktop.active_tap_needs_input_monitoring);
  const CGEventMask mask =
      sees_keys ? events_of_interest : events_of_interest & ~kivo_sim::KEY_EVENT_BITS;
  if (fails || !desktop.tap_create || callback == nullptr || mask == 0) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* port = state().make<MachPortObject>();
  port->tap = std::make_shared<TapRecord>();
  port->tap->number = ++stream().taps_made;
  port->tap->callback = callback;
  port->tap->user_info = user_info;
  port->tap->mask = mask;
  port->tap->listen_only = listen_only;
  // A new tap is enabled, as on macOS, and from now on the user's events reach it.
  stream().taps.push_back(port->tap);
  state().log_call(call + "tap");
  kivo_sim::start_stream_clock(lock);
  return reinterpret_cast<CFMachPortRef>(static_cast<Object*>(port));
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  std::lock_guard lock(state().mutex);
  auto* port = state().expect<MachPortObject>(tap, Kind::MachPort, "CGEventTapEnable");
  state().log_call(std::string("CGEventTapEnable ") + (enable ? "1" : "0"));
  TapRecord& record = *port->tap;
  const bool changed = record.enabled != enable;
  record.enabled = enable;
  // A listen-only tap's state changes nothing of what the application receives: unlogged.
  if (changed && stream().loop_has_run && !record.listen_only) {
    kivo_sim::log_event(enable ? "enabled" : "disabled program");
  }
  tap_changed();
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port,
                                                 CFIndex order) {
  std::lock_guard lock(state().mutex);
  auto* tap = state().expect<MachPortObject>(port, Kind::MachPort, "CFMachPortCreateRunLoopSource");
  const std::string call = "CFMachPortCreateRunLoopSource " + std::to_string(order) + " -> ";
  const bool fails = state().next_call_fails("CFMachPortCreateRunLoopSource");
  if (fails || !state().desktop.tap_run_loop_source) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* source = state().make<RunLoopSourceObject>();
  source->tap = tap->tap;
  state().log_call(call + "source");
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<Object*>(source));
}

void CFMachPortInvalidate(CFMachPortRef port) {
  std::lock_guard lock(state().mutex);
  auto* tap = state().expect<MachPortObject>(port, Kind::MachPort, "CFMachPortInvalidate");
  state().log_call("CFMachPortInvalidate");
  // Its sources become invalid too, and every run loop lets go of them.
  tap->tap->invalidated = true;
  tap->tap->heard.clear();
  for (auto& [thread, loop] : stream().loops) {
    std::erase_if(loop->sources,
                  [&](const RunLoop::Source& source) { return source.tap == tap->tap; });
  }
  tap_changed();
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = kivo_sim::current_loop();
  state().log_call("CFRunLoopGetCurrent -> " + loop.name);
  return reinterpret_cast<CFRunLoopRef>(&loop);
}

void CFRunLoopAddSource(CFRunLoopRef loop_ref, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = loop_of(loop_ref, "CFRunLoopAddSource");
  auto* object =
      state().expect<RunLoopSourceObject>(source, Kind::RunLoopSource, "CFRunLoopAddSource");
  state().log_call("CFRunLoopAddSource " + loop.name + " " + text_of(mode));
  for (const RunLoop::Source& present : loop.sources) {
    if (present.ref == source) return;
  }
  // The loop retains the source; an invalidated port's source is never added.
  if (!object->tap->invalidated) loop.sources.push_back({source, object->tap});
  stream().wake.notify_all();
}

void CFRunLoopRemoveSource(CFRunLoopRef loop_ref, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = loop_of(loop_ref, "CFRunLoopRemoveSource");
  // The loop's own reference keeps the source valid even after the program released its own.
  const bool held = std::erase_if(loop.sources, [source](const RunLoop::Source& present) {
                      return present.ref == source;
                    }) != 0;
  if (!held)
    state().expect<RunLoopSourceObject>(source, Kind::RunLoopSource, "CFRunLoopRemoveSource");
  state().log_call("CFRunLoopRemoveSource " + loop.name + " " + text_of(mode));
  tap_changed();
}

void CFRunLoopRun(void) {
  std::unique_lock lock(state().mutex);
  RunLoop& loop = kivo_sim::current_loop();
  state().log_call("CFRunLoopRun");
  EventStream& s = stream();
  kivo_sim::start_stream_clock(lock);
  s.loop_has_run = true;
  loop.running = true;
  loop.stop_requested = false;
  while (handle_pending_source(loop)) {
  }
  s.wake.notify_all();
  while (!loop.stop_requested && !loop.sources.empty()) {
    std::optional<uint64_t> next_ms;
    if (serve_one(lock, loop, next_ms)) continue;
    if (next_ms) {
      s.wake.wait_until(lock, s.start + std::chrono::milliseconds(*next_ms));
    } else {
      s.wake.wait(lock);
    }
  }
  loop.running = false;
  s.wake.notify_all();
}

// One turn handles at most one pending source and returns at once: the program turns the loop
// only with a zero timeout, returning after a source, on threads whose sources (an event tap's)
// CFRunLoopRun serves.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean return_after_source_handled) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = kivo_sim::current_loop();
  const CFRunLoopRunResult result =
      handle_pending_source(loop) ? kCFRunLoopRunHandledSource : kCFRunLoopRunTimedOut;
  state().log_call("CFRunLoopRunInMode " + text_of(mode) + " " + kivo_sim::shortest(seconds) + " " +
                   std::to_string(return_after_source_handled) + " -> " + std::to_string(result));
  return result;
}

void CFRunLoopStop(CFRunLoopRef loop_ref) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = loop_of(loop_ref, "CFRunLoopStop");
  state().log_call("CFRunLoopStop " + loop.name);
  // As on macOS, a stop while the loop is not running is lost.
  if (!loop.running) return;
  loop.stop_requested = true;
  stream().wake.notify_all();
}

}  // extern "C"
