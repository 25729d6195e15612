// The event tap and the run loop: CFRunLoopRun hands the input stream to the tap's callback one
// event at a time, on the thread that runs the loop.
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

namespace {

std::string text_of(CFStringRef string) {
  const auto* object = static_cast<const kivo_sim::StringObject*>(state().find(string));
  if (object == nullptr || object->kind != Kind::String) return "?";
  return kivo_sim::utf8_from_utf16_lossy(object->units.view());
}

RunLoop& current_loop() {
  EventStream& s = stream();
  const std::thread::id self = std::this_thread::get_id();
  auto& loop = s.loops[self];
  if (!loop) {
    loop = std::make_unique<RunLoop>();
    loop->name = self == s.main_thread ? "main" : "thread";
  }
  return *loop;
}

RunLoop& loop_of(CFRunLoopRef ref, const char* function) {
  for (auto& [thread, loop] : stream().loops) {
    if (reinterpret_cast<CFRunLoopRef>(loop.get()) == ref) return *loop;
  }
  state().bad_reference(function);
}

bool has_source(const RunLoop& loop) {
  for (const void* source : loop.sources) {
    if (state().find(source) != nullptr) return true;
  }
  return false;
}

// The tap whose source is in the loop, if any: the one that sees the loop's events.
MachPortObject* tap_of(const RunLoop& loop) {
  for (const void* source_ref : loop.sources) {
    const Object* source = state().find(source_ref);
    if (source == nullptr || source->kind != Kind::RunLoopSource) continue;
    Object* port = state().find(static_cast<const RunLoopSourceObject*>(source)->port);
    if (port != nullptr && port->kind == Kind::MachPort) return static_cast<MachPortObject*>(port);
  }
  return nullptr;
}

CGEventRef as_ref(Object* object) { return reinterpret_cast<CGEventRef>(object); }

// Hands one item to the tap, or straight to the applications when no enabled tap wants it.
// Drops the lock around the callback; REQUIRES: `lock` holds state().mutex.
void deliver(std::unique_lock<std::mutex>& lock, const RunLoop& loop, const StreamItem& item) {
  MachPortObject* tap = tap_of(loop);
  if (item.kind == StreamItem::Kind::TapDisabled) {
    if (tap == nullptr) return;
    const bool was_enabled = tap->enabled;
    tap->enabled = false;
    if (was_enabled) {
      kivo_sim::log_event(item.notification == kCGEventTapDisabledByTimeout ? "disabled timeout"
                                                                            : "disabled user");
    }
    const CGEventTapCallBack callback = tap->callback;
    void* const user_info = tap->user_info;
    lock.unlock();
    callback(nullptr, item.notification, nullptr, user_info);
    lock.lock();
    return;
  }
  if (tap == nullptr || !tap->enabled || (tap->mask & (CGEventMask{1} << item.type)) == 0) {
    kivo_sim::log_event("pass " + kivo_sim::describe(item));
    return;
  }
  auto* event = state().make<EventObject>(Owner::System);
  event->type = item.type;
  event->flags = item.flags;
  if (item.kind == StreamItem::Kind::Key) {
    event->fields[kCGKeyboardEventKeycode] = item.key_code;
    if (item.repeat) event->fields[kCGKeyboardEventAutorepeat] = 1;
  }
  if (item.tag != 0) event->fields[kCGEventSourceUserData] = item.tag;
  const CGEventTapCallBack callback = tap->callback;
  void* const user_info = tap->user_info;
  lock.unlock();
  const CGEventRef result = callback(nullptr, item.type, as_ref(event), user_info);
  lock.lock();
  if (result == nullptr) {
    kivo_sim::log_event("swallow " + kivo_sim::describe(item));
  } else {
    const Object* returned = state().find(result);
    if (returned == nullptr || returned->kind != Kind::Event) state().bad_reference("tap callback");
    kivo_sim::log_event("pass " + kivo_sim::describe(*static_cast<const EventObject*>(returned)));
  }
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

}  // namespace

namespace kivo_sim {

void pend_frontmost_change() {
  RunLoop& loop = current_loop();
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
  std::lock_guard lock(state().mutex);
  const std::string call = "CGEventTapCreate " + std::to_string(tap) + " " + std::to_string(place) +
                           " " + std::to_string(options) + " " +
                           std::to_string(events_of_interest) + " -> ";
  const bool fails = state().next_call_fails("CGEventTapCreate");
  if (fails || !state().desktop.input_monitoring || !state().desktop.tap_create ||
      callback == nullptr) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* port = state().make<MachPortObject>();
  port->callback = callback;
  port->user_info = user_info;
  port->mask = events_of_interest;
  // A new tap is enabled, as on macOS.
  port->enabled = true;
  state().log_call(call + "tap");
  return reinterpret_cast<CFMachPortRef>(static_cast<Object*>(port));
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  std::lock_guard lock(state().mutex);
  auto* port = state().expect<MachPortObject>(tap, Kind::MachPort, "CGEventTapEnable");
  state().log_call(std::string("CGEventTapEnable ") + (enable ? "1" : "0"));
  const bool changed = port->enabled != enable;
  port->enabled = enable;
  if (changed && stream().clock_started) kivo_sim::log_event(enable ? "enabled" : "disabled");
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port,
                                                 CFIndex order) {
  std::lock_guard lock(state().mutex);
  state().expect<MachPortObject>(port, Kind::MachPort, "CFMachPortCreateRunLoopSource");
  const std::string call = "CFMachPortCreateRunLoopSource " + std::to_string(order) + " -> ";
  const bool fails = state().next_call_fails("CFMachPortCreateRunLoopSource");
  if (fails || !state().desktop.tap_run_loop_source) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* source = state().make<RunLoopSourceObject>();
  source->port = port;
  state().log_call(call + "source");
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<Object*>(source));
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = current_loop();
  state().log_call("CFRunLoopGetCurrent -> " + loop.name);
  return reinterpret_cast<CFRunLoopRef>(&loop);
}

void CFRunLoopAddSource(CFRunLoopRef loop_ref, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = loop_of(loop_ref, "CFRunLoopAddSource");
  state().expect<RunLoopSourceObject>(source, Kind::RunLoopSource, "CFRunLoopAddSource");
  state().log_call("CFRunLoopAddSource " + loop.name + " " + text_of(mode));
  for (const void* present : loop.sources) {
    if (present == source) return;
  }
  loop.sources.push_back(source);
}

void CFRunLoopRun(void) {
  std::unique_lock lock(state().mutex);
  RunLoop& loop = current_loop();
  state().log_call("CFRunLoopRun");
  EventStream& s = stream();
  if (!s.clock_started) {
    kivo_sim::start_input_script(lock);
    s.clock_started = true;
    s.start = std::chrono::steady_clock::now();
  }
  loop.running = true;
  loop.stop_requested = false;
  while (handle_pending_source(loop)) {
  }
  while (!loop.stop_requested && has_source(loop)) {
    kivo_sim::admit_due_items();
    if (!s.waiting.empty()) {
      const StreamItem item = s.waiting.front();
      s.waiting.pop_front();
      deliver(lock, loop, item);
    } else if (!s.script.empty()) {
      s.wake.wait_until(lock, s.start + std::chrono::milliseconds(s.script.front().at_ms));
    } else {
      s.wake.wait(lock);
    }
  }
  loop.running = false;
}

// One turn handles at most one pending source and returns at once: the program turns the loop
// only with a zero timeout, returning after a source, on threads whose sources (an event tap's)
// CFRunLoopRun serves.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean return_after_source_handled) {
  std::lock_guard lock(state().mutex);
  RunLoop& loop = current_loop();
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
