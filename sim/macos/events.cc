// Core Graphics events: creating and copying keyboard events, their fields and flags, posting
// them into the simulated input stream or at the tap, and the keyboard's state.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "sim/desktop/event_stream.h"
#include "sim/desktop/number_text.h"

using kivo_sim::EventObject;
using kivo_sim::EventSourceObject;
using kivo_sim::Kind;
using kivo_sim::Object;
using kivo_sim::SourceSettings;
using kivo_sim::state;
using kivo_sim::StreamItem;

namespace {

// Keyboard events made by CGEventCreateKeyboardEvent carry this flag, as on macOS; a program
// that wants exactly its own flags must replace them.
constexpr CGEventFlags CREATED_EVENT_FLAGS = 0x100;  // kCGEventFlagMaskNonCoalesced

EventObject* event_of(CGEventRef event, const char* function) {
  return state().expect<EventObject>(event, Kind::Event, function);
}

// A source's settings; a null source is the system's default one.
std::shared_ptr<SourceSettings> settings_of(CGEventSourceRef source, const char* function) {
  if (source == nullptr) return kivo_sim::stream().default_source;
  return state().expect<EventSourceObject>(source, Kind::EventSource, function)->settings;
}

// What the program posts, as the stream carries it.
StreamItem posted_item(const EventObject& object) {
  auto field = [&object](CGEventField number) -> int64_t {
    auto it = object.fields.find(number);
    return it == object.fields.end() ? 0 : it->second;
  };
  StreamItem item;
  item.kind = object.type == kCGEventKeyDown || object.type == kCGEventKeyUp
                  ? StreamItem::Kind::Key
                  : StreamItem::Kind::Mouse;
  item.type = object.type;
  item.flags = object.flags;
  item.key_code = static_cast<uint16_t>(field(kCGKeyboardEventKeycode));
  item.repeat = field(kCGKeyboardEventAutorepeat) != 0;
  item.tag = field(kCGEventSourceUserData);
  // Either the system names the poster, whatever the program wrote there, or the field travels
  // as the program left it (0 in an event it made, the original's in a copy).
  item.pid = state().desktop.stamps_poster_pid ? ::getpid() : field(kCGEventSourceUnixProcessID);
  return item;
}

}  // namespace

extern "C" {

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key,
                                      bool key_down) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<SourceSettings> settings =
      source == nullptr ? nullptr : settings_of(source, "CGEventCreateKeyboardEvent");
  const std::string call = "CGEventCreateKeyboardEvent " + std::to_string(virtual_key) + " " +
                           (key_down ? "1" : "0") + " -> ";
  if (state().next_call_fails("CGEventCreateKeyboardEvent")) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* event = state().make<EventObject>();
  event->type = key_down ? kCGEventKeyDown : kCGEventKeyUp;
  event->flags = CREATED_EVENT_FLAGS;
  event->fields[kCGKeyboardEventKeycode] = virtual_key;
  event->source = std::move(settings);
  state().log_call(call + "event");
  return reinterpret_cast<CGEventRef>(static_cast<Object*>(event));
}

CGEventRef CGEventCreateCopy(CGEventRef event) {
  std::lock_guard lock(state().mutex);
  const bool fails = state().next_call_fails("CGEventCreateCopy");
  if (fails || event == nullptr) {
    state().log_call("CGEventCreateCopy -> null");
    return nullptr;
  }
  const EventObject* original = event_of(event, "CGEventCreateCopy");
  auto* copy = state().make<EventObject>();
  copy->type = original->type;
  copy->flags = original->flags;
  copy->fields = original->fields;
  copy->source = original->source;
  state().log_call("CGEventCreateCopy -> event");
  return reinterpret_cast<CGEventRef>(static_cast<Object*>(copy));
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  std::lock_guard lock(state().mutex);
  const EventObject* object = event_of(event, "CGEventGetIntegerValueField");
  auto it = object->fields.find(field);
  const int64_t value = it == object->fields.end() ? 0 : it->second;
  state().log_call("CGEventGetIntegerValueField " + std::to_string(field) + " -> " +
                   std::to_string(value));
  return value;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
  std::lock_guard lock(state().mutex);
  event_of(event, "CGEventSetIntegerValueField")->fields[field] = value;
  state().log_call("CGEventSetIntegerValueField " + std::to_string(field) + " " +
                   std::to_string(value));
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
  std::lock_guard lock(state().mutex);
  const CGEventFlags flags = event_of(event, "CGEventGetFlags")->flags;
  state().log_call("CGEventGetFlags -> " + std::to_string(flags));
  return flags;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  std::lock_guard lock(state().mutex);
  event_of(event, "CGEventSetFlags")->flags = flags;
  state().log_call("CGEventSetFlags " + std::to_string(flags));
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  std::lock_guard lock(state().mutex);
  const EventObject* object = event_of(event, "CGEventPost");
  state().log_call("CGEventPost " + std::to_string(tap));
  // The stream keeps a copy: the program may release its event right after posting it.
  StreamItem item = posted_item(*object);
  kivo_sim::log_event("post " + kivo_sim::describe(item));
  // Behind every event whose time has come, even one the run loop has not taken yet.
  kivo_sim::advance_stream();
  item.arrived_ms = kivo_sim::stream_ms();
  kivo_sim::stream().waiting.push_back(item);
  kivo_sim::note_post(object->source);
  kivo_sim::stream().wake.notify_all();
}

void CGEventTapPostEvent(CGEventTapProxy proxy, CGEventRef event) {
  std::lock_guard lock(state().mutex);
  const EventObject* object = event_of(event, "CGEventTapPostEvent");
  // Only from inside the callback, with the proxy it was given: the event then enters the
  // stream at the tap's own place, ahead of what the callback returns, and passes no tap of
  // this program again.
  kivo_sim::RunLoop* loop = nullptr;
  for (auto& [thread, candidate] : kivo_sim::stream().loops) {
    if (proxy != nullptr && candidate->proxy == proxy) loop = candidate.get();
  }
  if (loop == nullptr) {
    state().log_call("CGEventTapPostEvent -> ignored");
    return;
  }
  state().log_call("CGEventTapPostEvent");
  StreamItem item = posted_item(*object);
  kivo_sim::log_event("tap-post " + kivo_sim::describe(item));
  item.tap_posted = true;
  item.after_tap = loop->proxy_tap->number;
  item.arrived_ms = kivo_sim::stream_ms();
  loop->tap_posts.push_back(item);
  kivo_sim::note_post(object->source);
}

void CGEventSetSource(CGEventRef event, CGEventSourceRef source) {
  std::lock_guard lock(state().mutex);
  state().log_call("CGEventSetSource");
  if (event == nullptr) return;
  EventObject* object = event_of(event, "CGEventSetSource");
  object->source = source == nullptr ? nullptr : settings_of(source, "CGEventSetSource");
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state_id) {
  std::lock_guard lock(state().mutex);
  const std::string call = "CGEventSourceCreate " + std::to_string(state_id) + " -> ";
  if (state().next_call_fails("CGEventSourceCreate")) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* source = state().make<EventSourceObject>();
  source->settings = std::make_shared<SourceSettings>();
  source->settings->state = state_id;
  state().log_call(call + "source");
  return reinterpret_cast<CGEventSourceRef>(static_cast<Object*>(source));
}

void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source,
                                                    CFTimeInterval seconds) {
  std::lock_guard lock(state().mutex);
  settings_of(source, "CGEventSourceSetLocalEventsSuppressionInterval")->suppression_interval_s =
      seconds;
  state().log_call("CGEventSourceSetLocalEventsSuppressionInterval " + kivo_sim::shortest(seconds));
}

void CGEventSourceSetLocalEventsFilterDuringSuppressionState(CGEventSourceRef source,
                                                             CGEventFilterMask filter,
                                                             CGEventSuppressionState state_id) {
  std::lock_guard lock(state().mutex);
  const std::shared_ptr<SourceSettings> settings =
      settings_of(source, "CGEventSourceSetLocalEventsFilterDuringSuppressionState");
  if (state_id == kCGEventSuppressionStateSuppressionInterval ||
      state_id == kCGEventSuppressionStateRemoteMouseDrag) {
    settings->filter[state_id] = filter;
  }
  state().log_call("CGEventSourceSetLocalEventsFilterDuringSuppressionState " +
                   std::to_string(filter) + " " + std::to_string(state_id));
}

bool CGEventSourceKeyState(CGEventSourceStateID state_id, CGKeyCode key) {
  std::lock_guard lock(state().mutex);
  // A private table holds only what its own source posted, and the program's posts change no
  // table here.
  static const std::map<uint16_t, bool> NONE;
  const auto& keys =
      state_id == kCGEventSourceStateCombinedSessionState ? kivo_sim::stream().session_keys_down
      : state_id == kCGEventSourceStateHIDSystemState     ? kivo_sim::stream().hid_keys_down
                                                          : NONE;
  const auto it = keys.find(key);
  const bool down = it != keys.end() && it->second;
  state().log_call("CGEventSourceKeyState " + std::to_string(state_id) + " " + std::to_string(key) +
                   " -> " + (down ? "1" : "0"));
  return down;
}

}  // extern "C"
