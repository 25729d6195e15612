#include "watcher/event_output.h"

#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "protocol/output.h"
#include "protocol/protocol.h"
#include "watcher/decision_trace.h"
#include "watcher/guarded_thread.h"

namespace kivo {

namespace {

struct Output {
  std::mutex lock;  // the event output lock: guards everything below but `writer`
  std::condition_variable line_queued;
  std::condition_variable batch_written;  // what is queued or being written changed
  std::string queued;    // whole lines, each ended by its line feed, in the order queued
  bool writing = false;  // the writer has taken lines it has not finished writing
  bool stopping = false;
  bool writer_ended = false;  // the writer thread returned, or failed
  int fd = STDOUT_FILENO;
  std::thread writer;  // started and joined by the main thread only
};

// Created on first use and never destroyed: the timer thread may queue a line while the process
// exits.
Output& output() {
  static auto* const instance = new Output();
  return *instance;
}

// One write per line, as the parent reads them. A line that cannot be written for good (the
// parent has closed its end) is dropped, and the next is tried all the same.
void write_lines(int fd, std::string_view lines) {
  while (!lines.empty()) {
    const size_t end = lines.find('\n') + 1;
    static_cast<void>(write_all(fd, lines.substr(0, end)));
    lines.remove_prefix(end);
  }
}

// Body of the writer thread.
void writer_loop() {
  Output& o = output();
  std::string batch;
  std::unique_lock lock(o.lock);
  while (true) {
    o.line_queued.wait(lock, [&o] { return !o.queued.empty() || o.stopping; });
    if (o.queued.empty()) return;
    // The two buffers trade places, so that queueing a line rarely allocates.
    batch.swap(o.queued);
    o.writing = true;
    // Taken is not written: a waiter sees both changes and goes on waiting.
    o.batch_written.notify_all();
    const int fd = o.fd;
    lock.unlock();
    write_lines(fd, batch);
    batch.clear();
    lock.lock();
    o.writing = false;
    o.batch_written.notify_all();
  }
}

void note_writer_ended() {
  Output& o = output();
  {
    std::lock_guard lock(o.lock);
    o.writing = false;
    o.writer_ended = true;
  }
  o.batch_written.notify_all();
}

// The writer thread, ending the watcher if it fails. Lines it leaves queued are written at the
// end by finish_event_output. Nobody waits for it any more from the moment it fails, so that the
// main thread, which may be waiting for the ready line, can go on to its stop.
void run_writer(WatcherContext& watcher) {
  run_guarded(
      watcher, [](WatcherContext&) { writer_loop(); }, note_writer_ended);
  note_writer_ended();
}

// Queues one line made of the pieces and a line feed. Never waits for the writing.
template <typename... Pieces>
void queue_line(const Pieces&... pieces) {
  Output& o = output();
  {
    std::lock_guard lock(o.lock);
    (o.queued.append(pieces), ...);
    o.queued.push_back('\n');
  }
  o.line_queued.notify_one();
}

}  // namespace

bool start_event_output(int fd, WatcherContext& watcher) {
  Output& o = output();
  if (o.writer.joinable()) return true;
  {
    std::lock_guard lock(o.lock);
    o.fd = fd;
  }
  try {
    o.writer = std::thread(run_writer, std::ref(watcher));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void write_ready_event() {
  if (tracing()) trace_event_line("ready");
  queue_line(READY_EVENT_LINE);
  // Written before start-up goes on: the parent learns of a watcher that is ready even if it
  // ends at once, and the watcher looks at no event before it said so. Nothing else is written
  // yet, so only a parent that reads nothing and left the pipe full could make this wait.
  Output& o = output();
  if (!o.writer.joinable()) return;
  std::unique_lock lock(o.lock);
  o.batch_written.wait(lock, [&o] { return (o.queued.empty() && !o.writing) || o.writer_ended; });
}

void write_event(std::string_view name) {
  if (tracing()) trace_event_line(name);
  queue_line(R"({"event":")", name, R"("})");
}

void write_select_event(uint8_t number) {
  if (tracing()) trace_event_line("select", number);
  char digits[4];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  queue_line(R"({"event":"select","number":)",
             std::string_view(digits, static_cast<size_t>(end - digits)), "}");
}

void finish_event_output() {
  Output& o = output();
  {
    std::lock_guard lock(o.lock);
    o.stopping = true;
  }
  o.line_queued.notify_one();
  if (o.writer.joinable()) o.writer.join();
  // Whatever no writer took: lines queued without one, or after it ended.
  std::string rest;
  int fd = STDOUT_FILENO;
  {
    std::lock_guard lock(o.lock);
    rest.swap(o.queued);
    fd = o.fd;
    o.stopping = false;
  }
  write_lines(fd, rest);
}

}  // namespace kivo
