// The timer thread: fires holds and gives back held-back taps as time passes without events.
#pragma once

#include <chrono>

namespace kivo {

inline constexpr auto TICK = std::chrono::milliseconds(5);

// Body of the timer thread. Every tick: one pass over the table under the state lock, then the
// pass's actions without it. Returns at the first tick that finds watcher_running false.
void timer_loop();

}  // namespace kivo
