// The event log (KIVO_SIM_EVENTS): what reached the applications, what a tap took, and the taps'
// changes of state, a line each.
#pragma once

#include <string>

#include "sim/desktop/events.h"
#include "sim/desktop/stream_item.h"

namespace kivo_sim {

// Appends one line to the event log named by KIVO_SIM_EVENTS (nothing when unset).
// REQUIRES: state().mutex held.
void log_event(const std::string& what);
// The log's text of a key or mouse event: "keydown 40 flags=0x40000 repeat tag=0x1 pid=7".
std::string describe(const StreamItem& item);
std::string describe(const EventObject& event);

}  // namespace kivo_sim
