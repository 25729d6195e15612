// How the input stream moves on: events wait for the tap's callback or go straight to the
// applications, a tap that nobody services times out, the permission changes and its
// notification reaches the observers. The run loops (sim/macos/run_loop.cc) deliver to the
// callbacks; the system's thread here moves everything else on while no run loop does.
#include "sim/desktop/event_stream.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "sim/desktop/utf16.h"

namespace kivo_sim {

namespace {

// Under Secure Input no tap sees a key, listening or not.
bool intercepts(const TapRecord& tap, const StreamItem& item) {
  if (item.kind == StreamItem::Kind::Key && stream().secure_input) return false;
  return tap.enabled && (tap.mask & (CGEventMask{1} << item.type)) != 0;
}

// The event reaches the applications without any further callback.
void pass_straight(const StreamItem& item) {
  note_delivered(item);
  if (!item.tap_posted) log_event("pass " + describe(item));
  reach_application(item);
}

// The first active tap after the ones the event has passed that takes it, if any.
std::shared_ptr<TapRecord> next_active_tap(const StreamItem& item) {
  for (std::shared_ptr<TapRecord>& tap : live_taps()) {
    if (tap->listen_only || tap->number <= item.after_tap) continue;
    if (intercepts(*tap, item)) return std::move(tap);
  }
  return nullptr;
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
      // A listen-only tap holds nothing up and is never turned off for it.
      for (const std::shared_ptr<TapRecord>& tap : live_taps()) {
        if (!tap->listen_only) disable_tap(*tap, item.notification);
      }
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
    // Suppressed after a post: the user's key reaches nobody, and the keyboard's tables never
    // learn of it.
    if (item.kind == StreamItem::Kind::Key && now < s.suppressed_until_ms) {
      log_event("lost " + describe(item));
      continue;
    }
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

std::vector<std::shared_ptr<TapRecord>> live_taps() {
  std::vector<std::shared_ptr<TapRecord>> live;
  std::erase_if(stream().taps, [&live](const std::weak_ptr<TapRecord>& made) {
    std::shared_ptr<TapRecord> tap = made.lock();
    if (!tap || tap->invalidated) return true;
    live.push_back(std::move(tap));
    return false;
  });
  return live;
}

void reach_application(const StreamItem& item) {
  if (item.kind != StreamItem::Kind::Key && item.kind != StreamItem::Kind::Mouse) return;
  for (const std::shared_ptr<TapRecord>& tap : live_taps()) {
    // Heard only where a run loop will run its callback.
    if (tap->listen_only && intercepts(*tap, item) && loop_servicing(*tap) != nullptr) {
      tap->heard.push_back(item);
      stream().wake.notify_all();
    }
  }
}

void note_post(const std::shared_ptr<SourceSettings>& source) {
  EventStream& s = stream();
  if (!state().desktop.suppresses_local_events) return;
  const SourceSettings& settings = source ? *source : *s.default_source;
  const CGEventFilterMask all = kCGEventFilterMaskPermitAllEvents;
  if ((settings.filter[0] & all) == all && (settings.filter[1] & all) == all) return;
  if (!(settings.suppression_interval_s > 0)) return;
  const double until = static_cast<double>(stream_ms()) + settings.suppression_interval_s * 1000;
  const uint64_t until_ms =
      until >= 1e15 ? uint64_t{1'000'000'000'000'000} : static_cast<uint64_t>(until);
  s.suppressed_until_ms = std::max(s.suppressed_until_ms, until_ms);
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
    const bool down = item.type == kCGEventKeyDown;
    stream().session_keys_down[item.key_code] = down;
    if (!item.session_source) stream().hid_keys_down[item.key_code] = down;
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
    // The system turns the taps off in its place in the stream, after what came before.
    if (item.kind == StreamItem::Kind::TapDisabled) {
      apply_system_change(item);
      s.waiting.pop_front();
      continue;
    }
    // An event held at a tap without its permission was missed by that tap: once the
    // permission is back it goes on, and that callback never sees it.
    if (item.held_without_permission && accessibility_granted()) {
      item.after_tap = std::max(item.after_tap, item.held_at);
      item.held_without_permission = false;
    }
    const std::shared_ptr<TapRecord> tap = next_active_tap(item);
    // An event still in a tap's callback holds up everything behind it, as if each waited at
    // that tap, until the system gives up on it.
    const std::shared_ptr<TapRecord>& in_flight = s.in_flight;
    if (in_flight && tap != in_flight && in_flight->enabled && !in_flight->invalidated) {
      if (now >= item.arrived_ms + TAP_TIMEOUT_MS) {
        disable_tap(*in_flight, kCGEventTapDisabledByTimeout);
        continue;
      }
      due_at(item.arrived_ms + TAP_TIMEOUT_MS);
      break;
    }
    if (!tap) {
      pass_straight(item);
      s.waiting.pop_front();
      continue;
    }
    // Without its permission an active tap holds every event, and its callback runs for none,
    // until the system gives up on it.
    if (!accessibility_granted() &&
        (!item.held_without_permission || item.held_at != tap->number)) {
      item.held_without_permission = true;
      item.held_at = tap->number;
      item.arrived_ms = now;
    }
    // A tap whose source is in no run loop holds the event as one whose loop is not running.
    RunLoop* loop = loop_servicing(*tap);
    const bool serviced =
        loop != nullptr && loop->running && !loop->in_callback && !item.held_without_permission;
    if (!serviced && now >= item.arrived_ms + TAP_TIMEOUT_MS) {
      // Nobody ran the callback in time: the system gives up on the tap.
      disable_tap(*tap, kCGEventTapDisabledByTimeout);
      continue;
    }
    // Everything behind it waits for it.
    if (serviced) {
      advance.head_waits_for = loop;
      advance.head_tap = tap;
    }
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
  EventStream& s = stream();
  if (state().desktop.trust_answer_stale && s.first_trust_answer) return *s.first_trust_answer;
  bool answer = state().desktop.accessibility;
  const uint64_t now = stream_ms();
  for (const auto& [at_ms, granted] : s.trust_changes) {
    if (at_ms + TRUST_ANSWER_LAG_MS <= now) answer = granted;
  }
  if (!s.first_trust_answer) s.first_trust_answer = answer;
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
