// Numbers as the report's calls write them.
#pragma once

#include <string>

namespace kivo_sim {

// The shortest text that reads back as the same value of its own type, as std::to_chars writes
// it: positional or scientific, whichever is shorter.
std::string shortest(double value);
std::string shortest(float value);

}  // namespace kivo_sim
