// The timer thread: fires holds and gives back held-back taps as time passes without events, and
// asks whether the Accessibility permission is still granted after the system said it changed.
#pragma once

namespace kivo {

struct WatcherContext;

// Body of the timer thread. Sleeps until the earliest thing it has to do, and not at all while
// nothing is pending; a decision that brings a deadline sooner wakes it, as does a stop. Each
// pass runs under the state lock, its actions after it. Returns once it finds watcher_running
// false; the watcher waits for that before it ends, so that the lines of a last pass are still
// written.
void timer_loop(WatcherContext& watcher);

}  // namespace kivo
