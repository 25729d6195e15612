// In-process access to the simulated desktop for unit tests: load a scenario, read the
// ownership accounting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <variant>

#include "sim/desktop/scenario.h"
#include "sim/desktop/state.h"

namespace kivo_test {

// Replaces the simulated desktop with the scenario's. Fails the test when it does not parse.
inline void load_scenario(std::string_view scenario) {
  auto parsed = kivo_sim::parse_scenario(scenario);
  ASSERT_TRUE(std::holds_alternative<kivo_sim::Scenario>(parsed));
  std::lock_guard lock(kivo_sim::state().mutex);
  kivo_sim::state().desktop = std::get<kivo_sim::Scenario>(parsed).desktop;
}

inline int64_t live_objects() {
  std::lock_guard lock(kivo_sim::state().mutex);
  return kivo_sim::state().live_program_objects();
}

inline int64_t over_releases() {
  std::lock_guard lock(kivo_sim::state().mutex);
  return kivo_sim::state().over_releases();
}

}  // namespace kivo_test
