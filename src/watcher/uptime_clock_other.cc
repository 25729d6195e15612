/*
 * Converts the steady clock's time since its origin to nanoseconds, whatever its tick unit.
 */
#include <chrono>

#include "watcher/uptime_clock.h"

namespace kivo {

uint64_t uptime_ns() {
  const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_origin).count());
}

}  // namespace kivo
