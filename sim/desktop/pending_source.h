// Work that waits for a run loop to turn; today the shared workspace's next change of frontmost
// application, the one such source (sim/macos/run_loop.cc pends and handles it).
#pragma once

#include <cstdint>

namespace kivo_sim {

// Work that waits for a run loop to turn: a turn handles the oldest one.
struct PendingSource {
  enum class Kind : uint8_t {
    // The shared workspace's next change of frontmost application.
    FrontmostChange,
  };
  Kind kind = Kind::FrontmostChange;
};

// Makes the workspace's next change of frontmost application wait on the calling thread's run
// loop, unless it already waits there. REQUIRES: state().mutex held.
void pend_frontmost_change();

}  // namespace kivo_sim
