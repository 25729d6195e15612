// Bytes from the parent's pipe.
//
// A pipe that the parent shares with others may be non-blocking: a read that would block is a
// wait for more, not a failure, and not the end of the input either.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace kivo {

// Reads up to `size` bytes from `fd`, retrying after EINTR and polling for input after EAGAIN:
// the count read, 0 only at the end of the input, or the errno of a failure.
[[nodiscard]] Result<size_t, int> read_some(int fd, char* buffer, size_t size);

}  // namespace kivo
