#include "watcher/decision_trace.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "watcher/tap_events.h"
#include "watcher/trace_file.h"
#include "watcher/uptime_clock.h"

namespace kivo {

std::atomic<bool> trace_on{false};

namespace {

// What may wait for the file; past it, records are counted as lost instead of held.
constexpr size_t QUEUE_LIMIT = size_t{1} << 20;
// Longer than any record; a record that would not fit is cut short rather than overflow.
constexpr size_t LINE_CAPACITY = 160;
// How long the writer lets lines gather once one came: a burst of keys then costs the callback
// one wake-up of the writer, and the writer one write, instead of one each per line.
constexpr auto GATHER_TIME = std::chrono::milliseconds(20);

thread_local TraceSource trace_source = TraceSource::Callback;

// Never destroyed: a writer left blocked on its file still uses it while the process exits.
struct Trace {
  std::mutex lock;  // the trace lock: guards everything below but `chords`
  std::condition_variable line_queued;
  std::condition_variable writer_done;
  std::string queued;  // whole lines, each ended by its line feed
  uint64_t lost = 0;   // records dropped since the last line that says so
  int fd = -1;         // open from start_trace until finish_trace closes it
  bool writer_running = false;
  bool writer_waiting = false;  // asleep until a line is queued
  bool stopping = false;
  uint64_t origin_ns = 0;
  // The configured chords. Set by start_trace before any thread records, read without the lock.
  std::vector<Chord> chords;
};

Trace& trace() {
  static auto* const instance = new Trace();
  return *instance;
}

// One record, built on the caller's stack: words separated by single blanks.
class Line {
 public:
  Line& word(std::string_view text) {
    if (size_ > 0) put(" ");
    put(text);
    return *this;
  }
  Line& number(uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return word(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  // name=0x<lowercase hex>, as the simulated desktop's event log writes fields.
  Line& hex(std::string_view name, uint64_t value) { return field(name, "=0x", value, 16); }
  // name=<decimal>
  Line& decimal(std::string_view name, uint64_t value) { return field(name, "=", value, 10); }
  std::string_view text() const { return {chars_.data(), size_}; }

 private:
  Line& field(std::string_view name, std::string_view equals, uint64_t value, int base) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    word(name);
    put(equals);
    put(std::string_view(digits, static_cast<size_t>(end - digits)));
    return *this;
  }
  void put(std::string_view text) {
    const size_t room = chars_.size() - size_;
    const size_t count = std::min(room, text.size());
    std::memcpy(chars_.data() + size_, text.data(), count);
    size_ += count;
  }

  std::array<char, LINE_CAPACITY> chars_;
  size_t size_ = 0;
};

// Appends "<ms> <text>\n" in one piece, so that a failed allocation leaves no part of it.
// REQUIRES: the trace lock is held.
void append_stamped(Trace& t, std::string_view text) {
  const uint64_t now_ns = uptime_ns();
  const uint64_t ms = now_ns > t.origin_ns ? (now_ns - t.origin_ns) / 1'000'000 : 0;
  char line[LINE_CAPACITY + 32];
  char* end = std::to_chars(line, line + 24, ms).ptr;
  *end++ = ' ';
  std::memcpy(end, text.data(), text.size());
  end += text.size();
  *end++ = '\n';
  t.queued.append(line, static_cast<size_t>(end - line));
}

// Queues a record behind every earlier one. The time is read under the lock, so the file is in
// time order whichever thread recorded.
void queue(const Line& line) noexcept {
  Trace& t = trace();
  bool wake = false;
  try {
    std::lock_guard lock(t.lock);
    if (t.fd < 0 || t.stopping) return;
    if (t.queued.size() + LINE_CAPACITY * 2 > QUEUE_LIMIT) {
      ++t.lost;
      return;
    }
    wake = t.writer_waiting;
    t.writer_waiting = false;
    try {
      if (t.lost > 0) {
        append_stamped(t, Line().word("lost").number(t.lost).text());
        t.lost = 0;
      }
      append_stamped(t, line.text());
    } catch (...) {
      ++t.lost;
    }
  } catch (...) {
    // The lock itself failed: the record is lost, and only the record.
    return;
  }
  if (wake) t.line_queued.notify_one();
}

// Body of the trace's writer thread. A write that fails for good ends the trace: nothing more is
// queued, and the file is left at its last whole line.
void writer_loop() {
  Trace& t = trace();
  std::string batch;
  std::unique_lock lock(t.lock);
  while (true) {
    if (t.queued.empty() && !t.stopping) {
      t.writer_waiting = true;
      t.line_queued.wait(lock, [&t] { return !t.queued.empty() || t.stopping; });
      t.writer_waiting = false;
      if (!t.stopping) {
        t.line_queued.wait_for(lock, GATHER_TIME, [&t] { return t.stopping; });
      }
    }
    if (t.queued.empty()) break;
    batch.swap(t.queued);
    const int fd = t.fd;
    lock.unlock();
    const bool written = write_whole_lines(fd, batch);
    batch.clear();
    lock.lock();
    if (!written) {
      trace_on.store(false, std::memory_order_relaxed);
      t.stopping = true;
      t.queued.clear();
      break;
    }
  }
  t.writer_running = false;
  t.writer_done.notify_all();
}

void append_key(Line& line, const KeyEvent& key, bool named) {
  line.word(key.down ? "keydown" : "keyup");
  if (!named) {
    line.word("other");
    return;
  }
  line.number(key.key_code).hex("flags", key.flags);
  if (key.repeat) line.word("repeat");
}

// A keystroke the watcher gives back carries exactly its chord's modifiers; a copy of a user's
// key that does not would name what the user typed.
bool is_chord_keystroke(const KeyEvent& key) {
  const std::vector<Chord>& chords = trace().chords;
  return std::find(chords.begin(), chords.end(),
                   Chord{key.key_code, modifiers_from_event_flags(key.flags)}) != chords.end();
}

std::string_view role_word(GestureRole role) {
  return role == GestureRole::Invoke ? "invoke" : "modes";
}

// One line per configured gesture, so that a reader knows which keys are chords and what each
// does.
void queue_gestures(const GestureTable& table) {
  for (const GestureRole role : {GestureRole::Invoke, GestureRole::Modes}) {
    for (const GestureKind kind : {GestureKind::Double, GestureKind::Hold}) {
      for (const auto& [chord, entry] : table) {
        const bool invoke = kind == GestureKind::Double ? entry.invoke_double : entry.invoke_hold;
        const bool modes = kind == GestureKind::Double ? entry.modes_double : entry.modes_hold;
        if (!(role == GestureRole::Invoke ? invoke : modes)) continue;
        queue(Line()
                  .word("gesture")
                  .word(role_word(role))
                  .word(kind == GestureKind::Double ? "double" : "hold")
                  .number(chord.key_code)
                  .hex("flags", event_flags_from_modifiers(chord.modifiers)));
      }
    }
  }
}

}  // namespace

bool start_trace(const char* path, const GestureTable& table) {
  Trace& t = trace();
  {
    std::lock_guard lock(t.lock);
    // A writer left blocked by the last trace still owns its descriptor.
    if (t.fd >= 0 || t.writer_running) return false;
  }
  const int fd = open_trace_file(path);
  if (fd < 0) return false;
  t.chords.clear();
  for (const auto& [chord, entry] : table) t.chords.push_back(chord);
  {
    std::lock_guard lock(t.lock);
    t.fd = fd;
    t.origin_ns = uptime_ns();
    t.stopping = false;
    t.lost = 0;
    t.writer_running = true;
  }
  queue_gestures(table);
  try {
    std::thread(writer_loop).detach();
  } catch (...) {
    std::lock_guard lock(t.lock);
    ::close(t.fd);
    t.fd = -1;
    t.writer_running = false;
    t.queued.clear();
    return false;
  }
  trace_on.store(true, std::memory_order_relaxed);
  return true;
}

void finish_trace(uint64_t patience_ms) {
  Trace& t = trace();
  trace_on.store(false, std::memory_order_relaxed);
  std::unique_lock lock(t.lock);
  if (t.fd < 0) return;
  if (t.lost > 0 && !t.stopping) {
    try {
      append_stamped(t, Line().word("lost").number(t.lost).text());
    } catch (...) {
      // Memory ran out for the very line that says lines were lost.
    }
    t.lost = 0;
  }
  t.stopping = true;
  t.writer_waiting = false;
  t.line_queued.notify_one();
  if (!t.writer_done.wait_for(lock, std::chrono::milliseconds(patience_ms),
                              [&t] { return !t.writer_running; })) {
    // Closing the descriptor under a blocked write could hand its number to a file opened
    // later: it stays the writer's until the process ends.
    return;
  }
  ::close(t.fd);
  t.fd = -1;
  t.queued.clear();
}

void set_trace_source(TraceSource source) { trace_source = source; }

void trace_key(std::string_view verdict, const KeyEvent& key, bool named) {
  Line line;
  line.word(verdict);
  append_key(line, key, named);
  queue(line);
}

void trace_returned_key(const KeyEvent& key, int64_t poster) {
  Line line;
  line.word("pass");
  append_key(line, key, is_chord_keystroke(key));
  line.hex("tag", static_cast<uint64_t>(SELF_EVENT_TAG));
  if (poster != 0 && poster != ::getpid()) {
    line.decimal("pid", static_cast<uint64_t>(poster));
  }
  queue(line);
}

void trace_mouse_down(CGEventType type, int64_t tag) {
  Line line;
  line.word("pass").word("mousedown");
  line.word(type == kCGEventLeftMouseDown    ? "left"
            : type == kCGEventRightMouseDown ? "right"
                                             : "other");
  if (tag != 0) line.hex("tag", static_cast<uint64_t>(tag));
  queue(line);
}

void trace_post(const KeyEvent& key, bool at_tap) {
  Line line;
  line.word(at_tap ? "tap-post" : "post");
  append_key(line, key, is_chord_keystroke(key));
  line.hex("tag", static_cast<uint64_t>(SELF_EVENT_TAG));
  if (!at_tap) {
    line.word(trace_source == TraceSource::Timer  ? "by=timer"
              : trace_source == TraceSource::Stop ? "by=stop"
                                                  : "by=callback");
  }
  queue(line);
}

void trace_timer_pass(const TimerPassRecord& record) {
  for (const TimerOutcome& outcome : record) {
    queue(Line()
              .word(outcome.kind == TimerOutcome::Kind::HoldFired   ? "hold"
                    : outcome.kind == TimerOutcome::Kind::GivenBack ? "give-back"
                                                                    : "expire")
              .number(outcome.chord.key_code)
              .hex("flags", event_flags_from_modifiers(outcome.chord.modifiers)));
  }
}

void trace_event_line(std::string_view name, uint8_t number) {
  Line line;
  line.word("event").word(name);
  if (name == "select") line.number(number);
  queue(line);
}

void trace_control(std::string_view what) { queue(Line().word("control").word(what)); }

void trace_tap(std::string_view state, std::string_view reason) {
  Line line;
  line.word(state);
  if (!reason.empty()) line.word(reason);
  queue(line);
}

}  // namespace kivo
