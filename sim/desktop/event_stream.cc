// How the input stream moves on: events wait for the tap's callback or go straight to the
// applications, a tap that nobody services times out, the permission changes and its
// notification reaches the observers. The run loops (sim/macos/run_loop.cc) deliver to the
// callbacks; the system's thread here moves everything else on while no run loop does.
#include "sim/desktop/event_stream.h"

#include <unistd.h>

#include <thread>

#include "sim/desktop/utf16.h"

namespace kivo_sim {

namespace {

bool intercepts(const TapRecord& tap, const StreamItem& item) {
  return tap.enabled && (tap.mask & (CGEventMask{1} << item.type)) != 0;
}

// The event reaches the applications without any callback.
void pass_straight(const StreamItem& item) {
  note_delivered(item);
  log_event("pass " + describe(item));
}

// The system disables a tap and tells its callback, when one runs.
void disable_tap(TapRecord& tap, CGEventType notification) {
  const bool was_enabled = tap.enabled;
  tap.enabled = false;
  if (was_enabled && stream().loop_has_run) {
    log_event(notification == kCGEventTapDisabledByTimeout ? "disabled timeout" : "disabled user");
  }
  tap.notifications.push_back(notification);
  stream().wake.notify_all();
}

// The permission changes; every observer of the accessibility notification hears of it when
// its thread's run loop runs, unless this run's system says nothing of such changes.
void change_permission(bool granted) {
  EventStream& s = stream();
  if (granted == accessibility_granted()) return;
  s.trust_changes.emplace_back(stream_ms(), granted);
  if (state().desktop.accessibility_notification) {
    for (const Observer& observer : s.observers) {
      if (observer.name && *observer.name != ACCESSIBILITY_NOTIFICATION) continue;
      auto& loop = s.loops[observer.thread];
      if (!loop) continue;  // a loop is made when the observer registers
      loop->notifications.push_back(
          {observer.callback, observer.observer, ACCESSIBILITY_NOTIFICATION});
    }
  }
  s.wake.notify_all();
}

// A change of the system's state.
void apply_system_change(const StreamItem& item) {
  switch (item.kind) {
    case StreamItem::Kind::TapDisabled:
      if (const std::shared_ptr<TapRecord> tap = live_tap()) disable_tap(*tap, item.notification);
      break;
    case StreamItem::Kind::Accessibility:
      change_permission(item.granted);
      break;
    case StreamItem::Kind::SecureInput:
      stream().secure_input = item.granted;
      break;
    case StreamItem::Kind::Key:
    case StreamItem::Kind::Mouse:
      break;
  }
}

// Moves every script item whose time has come behind the events already waiting; a change of
// the permission or of Secure Input is applied at once instead, whatever waits at the tap.
void admit_due_items() {
  EventStream& s = stream();
  if (!s.clock_started) return;
  const uint64_t now = stream_ms();
  while (!s.script.empty() && s.script.front().at_ms <= now) {
    StreamItem item = s.script.front().item;
    s.script.pop_front();
    item.arrived_ms = now;
    if (item.pid_self) item.pid = ::getpid();
    if (item.kind == StreamItem::Kind::Accessibility ||
        item.kind == StreamItem::Kind::SecureInput) {
      apply_system_change(item);
    } else {
      s.waiting.push_back(item);
    }
    s.wake.notify_all();
  }
}

// The system's own thread: moves the stream on while the program's run loop does not (before
// it runs, after it returned, during a callback), so that a tap nobody services times out and
// events that no tap takes reach the applications at their time. Sleeps until something is due.
void system_thread() {
  std::unique_lock lock(state().mutex);
  EventStream& s = stream();
  while (true) {
    const StreamAdvance advance = advance_stream();
    if (advance.next_ms) {
      s.wake.wait_until(lock, s.start + std::chrono::milliseconds(*advance.next_ms));
    } else {
      s.wake.wait(lock);
    }
  }
}

}  // namespace

void start_stream_clock(std::unique_lock<std::mutex>& lock) {
  EventStream& s = stream();
  if (s.clock_started) return;
  // Read whole before the times start: every event due at a moment is then waiting at that
  // moment, before anything the program posts in reply to an earlier one.
  start_input_script(lock);
  if (s.clock_started) return;  // started by another thread while the lock was released
  s.clock_started = true;
  s.start = std::chrono::steady_clock::now();
  // Detached: it lives as long as the process, which may end while it waits.
  std::thread(system_thread).detach();
}

std::shared_ptr<TapRecord> live_tap() {
  std::shared_ptr<TapRecord> tap = stream().tap.lock();
  if (tap && tap->invalidated) return nullptr;
  return tap;
}

RunLoop* loop_servicing(const TapRecord& tap) {
  for (auto& [thread, loop] : stream().loops) {
    for (const RunLoop::Source& source : loop->sources) {
      if (source.tap.get() == &tap) return loop.get();
    }
  }
  return nullptr;
}

void note_delivered(const StreamItem& item) {
  if (item.from_script && item.kind == StreamItem::Kind::Key) {
    stream().keys_down[item.key_code] = item.type == kCGEventKeyDown;
  }
}

StreamAdvance advance_stream() {
  EventStream& s = stream();
  StreamAdvance advance;
  admit_due_items();
  const uint64_t now = stream_ms();
  const auto due_at = [&advance](uint64_t at) {
    if (!advance.next_ms || at < *advance.next_ms) advance.next_ms = at;
  };
  while (!s.waiting.empty()) {
    StreamItem& item = s.waiting.front();
    const std::shared_ptr<TapRecord> tap = live_tap();
    // The system turns the tap off in its place in the stream, after what came before.
    if (item.kind == StreamItem::Kind::TapDisabled) {
      apply_system_change(item);
      s.waiting.pop_front();
      continue;
    }
    // Under Secure Input no tap sees a key. An event held at a tap without its permission was
    // missed by the tap: once the permission is back it goes on, and the callback never sees it.
    const bool hidden = (item.kind == StreamItem::Kind::Key && s.secure_input) ||
                        (item.held_without_permission && accessibility_granted());
    // A tap whose source is in no run loop takes nothing; one that is in a loop makes the event
    // wait for that loop.
    RunLoop* loop = !hidden && tap && intercepts(*tap, item) ? loop_servicing(*tap) : nullptr;
    if (loop == nullptr) {
      pass_straight(item);
      s.waiting.pop_front();
      continue;
    }
    // Without its permission the tap holds every event, and its callback runs for none, until
    // the system gives up on it.
    if (!accessibility_granted()) item.held_without_permission = true;
    const bool serviced = loop->running && !loop->in_callback && !item.held_without_permission;
    if (!serviced && now >= item.arrived_ms + TAP_TIMEOUT_MS) {
      // Nobody ran the callback in time: the system gives up on the tap.
      disable_tap(*tap, kCGEventTapDisabledByTimeout);
      continue;
    }
    // Everything behind it waits for it.
    if (serviced) advance.head_waits_for = loop;
    due_at(item.arrived_ms + TAP_TIMEOUT_MS);
    break;
  }
  if (!s.script.empty()) due_at(s.script.front().at_ms);
  return advance;
}

bool accessibility_granted() {
  const EventStream& s = stream();
  return s.trust_changes.empty() ? state().desktop.accessibility : s.trust_changes.back().second;
}

bool accessibility_answer() {
  bool answer = state().desktop.accessibility;
  const uint64_t now = stream_ms();
  for (const auto& [at_ms, granted] : stream().trust_changes) {
    if (at_ms + TRUST_ANSWER_LAG_MS <= now) answer = granted;
  }
  return answer;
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

CFNotificationCenterRef distributed_center() {
  static Object* const center = [] {
    auto* object = new NotificationCenterObject();
    state().add_constant(object);
    return object;
  }();
  return reinterpret_cast<CFNotificationCenterRef>(center);
}

CFStringRef notification_name(const std::string& name) {
  static auto* const names = new std::map<std::string, Object*>();
  Object*& string = (*names)[name];
  if (string == nullptr) {
    auto* object = new StringObject();
    object->units = utf16_from_utf8(name);
    state().add_constant(object);
    string = object;
  }
  return reinterpret_cast<CFStringRef>(string);
}

bool deliver_pending_notification(std::unique_lock<std::mutex>& lock, RunLoop& loop) {
  if (loop.notifications.empty()) return false;
  const PendingNotification notification = loop.notifications.front();
  loop.notifications.pop_front();
  const CFNotificationCenterRef center = distributed_center();
  const CFStringRef name = notification_name(notification.name);
  loop.in_callback = true;
  lock.unlock();
  notification.callback(center, const_cast<void*>(notification.observer), name, nullptr, nullptr);
  lock.lock();
  loop.in_callback = false;
  stream().wake.notify_all();
  return true;
}

}  // namespace kivo_sim
