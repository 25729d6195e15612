// The check of every fuzz target: a property that does not hold ends the run as a crash, which
// libFuzzer reports with the input that caused it.
#pragma once

#include <cstdlib>

namespace kivo_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kivo_fuzz
