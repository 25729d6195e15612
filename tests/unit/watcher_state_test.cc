// The hand-over from deciding to carrying out: the tap callback and the timer thread decide under
// the state lock and carry out after it, and what they carry out must follow the order decided.
#include "watcher/watcher_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Per thread; enough that the two threads meet at the hand-over thousands of times.
constexpr uint64_t DECISIONS_PER_THREAD = 20'000;
// Deciding and carrying out each take up to this long, varied at random: a thread woken from a
// lock is slower to take the next one than a thread that is running, so some deciding must
// overlap the other thread's release and some carrying out the other thread's deciding, on one
// core or two, for a place in the order taken too late to show.
constexpr uint32_t LONGEST_STEP_NS = 5'000;

void busy_for(std::chrono::nanoseconds duration) {
  const auto done = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < done) {
  }
}

TEST(WatcherState, DecisionsFromTwoThreadsAreCarriedOutInTheOrderMade) {
  WatcherStateSlot slot;
  ASSERT_TRUE(slot.install(WatcherState{}));

  uint64_t decided = 0;           // guarded by the state lock
  std::vector<uint64_t> carried;  // guarded by the order lock
  carried.reserve(2 * DECISIONS_PER_THREAD);
  const auto decide_and_carry_out = [&](unsigned seed) {
    std::minstd_rand random(seed);
    const auto step = [&random] { return std::chrono::nanoseconds(random() % LONGEST_STEP_NS); };
    for (uint64_t i = 0; i < DECISIONS_PER_THREAD; ++i) {
      auto state = slot.lock();
      const uint64_t number = decided++;
      busy_for(step());
      const std::unique_lock order = state->release_in_order();
      busy_for(step());
      carried.push_back(number);
    }
  };
  std::thread tap(decide_and_carry_out, 1);
  std::thread timer(decide_and_carry_out, 2);
  tap.join();
  timer.join();

  ASSERT_EQ(carried.size(), 2 * DECISIONS_PER_THREAD);
  size_t out_of_order = 0;
  for (size_t i = 0; i < carried.size(); ++i) out_of_order += carried[i] != i ? 1 : 0;
  EXPECT_EQ(out_of_order, 0u) << "decisions carried out in another order than made";
}

}  // namespace
}  // namespace kivo
