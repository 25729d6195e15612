// Reading a decision trace back in tests: its records without their times.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kivo_test {

// The lines of a trace, each without the time in front of its first blank.
inline std::vector<std::string> trace_happenings(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream text(bytes);
  std::string line;
  while (std::getline(text, line)) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

}  // namespace kivo_test
