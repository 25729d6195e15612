// The hand-over from deciding to carrying out: the tap callback and the timer thread decide under
// the state lock and carry out after it, and what they carry out must follow the order decided.
#include "gestures/watcher_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {
namespace {

// Per thread; enough that the two threads meet at the hand-over thousands of times.
constexpr uint64_t DECISIONS_PER_THREAD = 20'000;

TEST(WatcherState, DecisionsFromTwoThreadsAreCarriedOutInTheOrderMade) {
  // The state is set once per process; another test may have set it already.
  static_cast<void>(install_watcher_state(WatcherState{}));
  ASSERT_TRUE(lock_watcher_state().has_value());

  uint64_t decided = 0;           // guarded by the state lock
  std::vector<uint64_t> carried;  // guarded by the order lock
  carried.reserve(2 * DECISIONS_PER_THREAD);
  const auto decide_and_carry_out = [&] {
    for (uint64_t i = 0; i < DECISIONS_PER_THREAD; ++i) {
      auto state = lock_watcher_state();
      const uint64_t number = decided++;
      const std::unique_lock order = state->release_in_order();
      // Carrying out takes a while (posts, queued lines): the other thread meanwhile decides
      // and reaches the order lock, and must find its place taken.
      std::this_thread::yield();
      carried.push_back(number);
    }
  };
  std::thread tap(decide_and_carry_out);
  std::thread timer(decide_and_carry_out);
  tap.join();
  timer.join();

  ASSERT_EQ(carried.size(), 2 * DECISIONS_PER_THREAD);
  size_t out_of_order = 0;
  for (size_t i = 0; i < carried.size(); ++i) out_of_order += carried[i] != i ? 1 : 0;
  EXPECT_EQ(out_of_order, 0u) << "decisions carried out in another order than made";
}

}  // namespace
}  // namespace kivo
