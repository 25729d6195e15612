// The watcher's clock: whole milliseconds since the instant start-up stored, on the uptime clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kivo {

// Set once; read by any thread without a lock.
class EngineClock {
 public:
  // Stores the current instant of the monotonic clock; false when it was already set.
  [[nodiscard]] bool start();

  // Whole milliseconds since start; 0 before it.
  [[nodiscard]] uint64_t now_ms() const;

  // How long from now until `deadline_ms` (a now_ms time), zero once it has passed; none before
  // start. The clock waits use may go on while the Mac sleeps, and this one does not, so a wait
  // is only ever a span.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> time_until(uint64_t deadline_ms) const;

 private:
  std::atomic<bool> set_{false};
  std::atomic<bool> ready_{false};
  uint64_t start_ns_ = 0;  // written once before ready_
};

}  // namespace kivo
