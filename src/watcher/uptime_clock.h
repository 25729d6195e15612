// The watcher's clock: monotonic, and still while the machine sleeps, so that a tap or a hold
// pending when the Mac goes to sleep does not fire the moment it wakes.
//
// One file per platform: uptime_clock_apple.cc reads CLOCK_UPTIME_RAW (std::chrono's
// steady_clock in Apple's libc++ counts sleep); uptime_clock_other.cc reads steady_clock, which
// is CLOCK_MONOTONIC on Linux and stands still in suspend.
#pragma once

#include <cstdint>

namespace kivo {

// Nanoseconds from an arbitrary origin. Never goes back. Any thread; takes no lock.
uint64_t uptime_ns();

}  // namespace kivo
