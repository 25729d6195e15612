// The input stream's shared state and its log (KIVO_SIM_EVENTS).
#include "sim/desktop/event_log.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/desktop/event_stream.h"

namespace kivo_sim {

namespace {

// Static initialisation runs on the thread that will run main.
const std::thread::id MAIN_THREAD = std::this_thread::get_id();

// The longest result is 0x, sixteen digits and the terminator, 19 bytes, so the buffer never
// truncates.
std::string hex(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

// Both describe overloads end here, so a stream item and an event object with the same values log
// the same text. Repeat, tag and pid appear only when set.
std::string key_text(bool down, uint64_t code, uint64_t flags, bool repeat, int64_t tag,
                     int64_t pid) {
  std::string text = down ? "keydown " : "keyup ";
  text += std::to_string(code) + " flags=" + hex(flags);
  if (repeat) text += " repeat";
  // The cast prints a negative tag as its 64-bit pattern: -1 gives 0xffffffffffffffff.
  if (tag != 0) text += " tag=" + hex(static_cast<uint64_t>(tag));
  // The program's own events are known by their place in the log; others name their poster.
  if (pid != 0 && pid != ::getpid()) text += " pid=" + std::to_string(pid);
  return text;
}

const char* mouse_text(CGEventType type) {
  switch (type) {
    case kCGEventLeftMouseDown:
      return "mousedown left";
    case kCGEventRightMouseDown:
      return "mousedown right";
    default:
      return "mousedown other";
  }
}

// A field never set reads as 0, which key_text takes as absent for the tag and pid.
int64_t field(const EventObject& event, CGEventField number) {
  auto it = event.fields.find(number);
  return it == event.fields.end() ? 0 : it->second;
}

}  // namespace

// Never freed, because the detached system thread may still be using it while the process exits.
EventStream& stream() {
  static EventStream* const instance = [] {
    auto* s = new EventStream();
    s->main_thread = MAIN_THREAD;
    return s;
  }();
  return *instance;
}

// Rounds down to whole milliseconds: 1.9 ms after the start reads 1, so an item due at 2 is not
// admitted early.
uint64_t stream_ms() {
  const EventStream& s = stream();
  if (!s.clock_started) return 0;
  const auto elapsed = std::chrono::steady_clock::now() - s.start;
  // A negative count would wrap to a huge unsigned time and make everything due.
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The path is read once and the file stays open between calls; both statics rely on the caller's
// lock. Append mode keeps lines already in the file.
void log_event(const std::string& what) {
  static const char* const path = std::getenv("KIVO_SIM_EVENTS");
  static std::FILE* file = nullptr;
  if (path == nullptr) return;
  if (file == nullptr) {
    file = std::fopen(path, "a");
    if (file == nullptr) {
      std::fprintf(stderr, "simulated desktop: cannot write the event log %s: %s\n", path,
                   std::strerror(errno));
      std::fflush(stderr);
      // Ends the process without running destructors or exit handlers, while the caller still
      // holds the mutex.
      std::_Exit(2);
    }
  }
  // Flushed line by line so that a reader sees every happening at once.
  std::fprintf(file, "%" PRIu64 " %s\n", stream_ms(), what.c_str());
  std::fflush(file);
}

// Meant for Key and Mouse items; any other kind would be worded as a key event.
std::string describe(const StreamItem& item) {
  if (item.kind == StreamItem::Kind::Mouse) return mouse_text(item.type);
  return key_text(item.type == kCGEventKeyDown, item.key_code, item.flags, item.repeat, item.tag,
                  item.pid);
}

std::string describe(const EventObject& event) {
  if (event.type != kCGEventKeyDown && event.type != kCGEventKeyUp) return mouse_text(event.type);
  return key_text(event.type == kCGEventKeyDown,
                  static_cast<uint64_t>(field(event, kCGKeyboardEventKeycode)), event.flags,
                  field(event, kCGKeyboardEventAutorepeat) != 0,
                  field(event, kCGEventSourceUserData), field(event, kCGEventSourceUnixProcessID));
}

}  // namespace kivo_sim
