// The control thread: obeys the parent's control lines on standard input.
#pragma once

namespace kivo {

struct WatcherContext;

// Body of the control thread. Reads standard input (nothing else in the watcher does), waiting
// for more even when the descriptor is non-blocking, until "quit", the end of input, a read
// error or a line that is not UTF-8, then stops the watcher and returns once the main thread has
// left its run loop.
void control_loop(WatcherContext& watcher);

}  // namespace kivo
