/*
 * Publishes the state once, then hands out access to it under the state lock; release_in_order
 * trades that lock for the performing one.
 */
#include "watcher/watcher_state.h"

#include <utility>

namespace kivo {

LockedWatcherState::LockedWatcherState(std::unique_lock<std::mutex> lock, WatcherStateSlot& slot)
    : lock_(std::move(lock)), slot_(&slot), state_(&*slot.state_) {}

bool WatcherStateSlot::install(WatcherState state) {
  std::lock_guard lock(state_lock_);
  if (installed_.load(std::memory_order_relaxed)) return false;
  state_.emplace(std::move(state));
  // Set last, so lock() never sees the flag without the state.
  installed_.store(true, std::memory_order_release);
  return true;
}

std::optional<LockedWatcherState> WatcherStateSlot::lock() {
  if (!installed_.load(std::memory_order_acquire)) return std::nullopt;
  return LockedWatcherState(std::unique_lock(state_lock_), *this);
}

std::unique_lock<std::mutex> LockedWatcherState::release_in_order() {
  wake_timer_if_sooner();
  // Waits here, state lock still held, while an earlier decision is being performed.
  std::unique_lock order(slot_->perform_order_lock_);
  lock_.unlock();
  return order;
}

PermissionWatch& LockedWatcherState::permission() const { return slot_->permission_; }

}  // namespace kivo
