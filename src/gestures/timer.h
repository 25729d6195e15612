// The timer thread: fires holds and gives back held-back taps as time passes without events.
#pragma once

#include <chrono>

namespace kivo {

inline constexpr auto TICK = std::chrono::milliseconds(5);

// Body of the timer thread. Every tick: one pass over the table under the state lock, then the
// pass's actions without it. Returns at the first check that finds watcher_running false; the
// watcher waits for that before it ends, so that the lines of a last pass are still written.
void timer_loop();

}  // namespace kivo
