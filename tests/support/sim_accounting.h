// In-process access to the simulated desktop for unit tests and fuzz targets: load a scenario,
// read the ownership accounting, keep the list of calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <variant>

#include "sim/desktop/scenario.h"
#include "sim/desktop/state.h"

namespace kivo_test {

// Replaces the simulated desktop with the scenario's; false, and nothing replaced, when it does
// not parse.
[[nodiscard]] inline bool load_scenario(std::string_view scenario) {
  auto parsed = kivo_sim::parse_scenario(scenario);
  if (!std::holds_alternative<kivo_sim::Scenario>(parsed)) return false;
  std::lock_guard lock(kivo_sim::state().mutex);
  kivo_sim::state().desktop = std::get<kivo_sim::Scenario>(parsed).desktop;
  return true;
}

// Makes the simulation list every platform call, as it does for a process asked for a report.
inline void keep_calls() {
  std::lock_guard lock(kivo_sim::state().mutex);
  kivo_sim::state().keep_calls(true);
}

// Objects handed to the program that it has not released.
inline int64_t live_objects() {
  std::lock_guard lock(kivo_sim::state().mutex);
  return kivo_sim::state().live_program_objects();
}

// Releases of objects that were not the program's to release.
inline int64_t over_releases() {
  std::lock_guard lock(kivo_sim::state().mutex);
  return kivo_sim::state().over_releases();
}

}  // namespace kivo_test
