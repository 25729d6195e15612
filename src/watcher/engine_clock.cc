/*
 * Measures time from one stored uptime reading, published through an acquire/release flag so that
 * readers need no lock.
 */
#include "watcher/engine_clock.h"

#include "watcher/uptime_clock.h"

namespace kivo {

bool EngineClock::start() {
  if (set_.exchange(true)) return false;
  start_ns_ = uptime_ns();
  // Published last: a reader that sees ready_ true also sees start_ns_, which set_, raised before
  // that write, could not promise.
  ready_.store(true, std::memory_order_release);
  return true;
}

uint64_t EngineClock::now_ms() const {
  if (!ready_.load(std::memory_order_acquire)) return 0;
  const uint64_t now_ns = uptime_ns();
  if (now_ns <= start_ns_) return 0;
  return (now_ns - start_ns_) / 1'000'000;
}

std::optional<std::chrono::nanoseconds> EngineClock::time_until(uint64_t deadline_ms) const {
  if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
  const uint64_t due_ns = start_ns_ + deadline_ms * 1'000'000;
  const uint64_t now_ns = uptime_ns();
  return std::chrono::nanoseconds(due_ns > now_ns ? due_ns - now_ns : 0);
}

}  // namespace kivo
