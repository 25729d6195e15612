// The simulation's place in the process: it starts before main and finishes at a normal exit.
#pragma once

namespace kivo_sim {

// Reads the scenario named by KIVO_SIM_DESKTOP (or takes the demo desktop) and arranges for the
// write-back and the report at exit. A broken scenario ends the process with status 2.
void start_simulation();

}  // namespace kivo_sim
