/*
 * Reads the system's uptime clock, which already counts in nanoseconds.
 */
#include <time.h>

#include "watcher/uptime_clock.h"

namespace kivo {

uint64_t uptime_ns() { return clock_gettime_nsec_np(CLOCK_UPTIME_RAW); }

}  // namespace kivo
