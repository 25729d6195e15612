// The input script (KIVO_SIM_INPUT): its lines, and reading it into the stream.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "sim/desktop/stream_item.h"

namespace kivo_sim {

// A line of the input script: its time after the stream's clock started, and the happening.
struct ScriptItem {
  uint64_t at_ms = 0;
  StreamItem item;
};

// What one line of the input script holds: an item, nothing (blank or comment) or an error.
using ScriptLine = std::variant<std::monostate, ScriptItem, std::string>;
ScriptLine parse_script_line(std::string_view line);

// Reads KIVO_SIM_INPUT once: a regular file whole, with the lock released meanwhile; a FIFO on a
// reader thread. REQUIRES: `lock` holds state().mutex.
void start_input_script(std::unique_lock<std::mutex>& lock);

}  // namespace kivo_sim
