// The watcher's event lines on standard output.
//
// The writers only queue a line and return: the tap callback is on the path of every key and
// click of the user's session and must never wait for a parent that has stopped reading. A writer
// thread writes the queued lines in order, each whole and in its own write, waiting as long as
// the pipe is full. Each line is queued whole under one lock, so lines from the main thread and
// the timer thread never interleave. A line whose write fails for good (the parent has closed
// its end) is dropped. Callers never hold the state lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

struct WatcherContext;

// Starts the writer thread, which writes to `fd` (standard output in the watcher); false when it
// cannot be started. Lines queued before the start are written first. An exception in the writer
// stops `watcher` with its failure; finish_event_output writes what it left.
[[nodiscard]] bool start_event_output(int fd, WatcherContext& watcher);

// {"event":"ready","protocol":1,"editorHistory":false}; returns once it is written (or dropped,
// or the writer failed), not when the writer has merely taken it. Called at start-up, before the
// tap is turned on.
void write_ready_event();
// {"event":"<name>"}; the name is one of the program's fixed words, written unescaped.
void write_event(std::string_view name);
// {"event":"select","number":<number>}
void write_select_event(uint8_t number);

// Returns once every line queued so far is written (or dropped), and stops the writer thread.
// Blocks while the pipe stays full and open. Without a started writer, writes the queued lines
// to standard output itself.
void finish_event_output();

}  // namespace kivo
