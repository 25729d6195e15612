// Bytes to the parent's pipes, written whole.
//
// A pipe the parent has made non-blocking, or one it reads slowly, takes a reply in pieces: a
// write that would block is a wait, not a failure. Only a failure that waiting cannot mend
// (EPIPE when the parent has gone, ENOSPC, a closed descriptor) ends the write.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kivo {

// Writes every byte to `fd`, retrying after EINTR and polling for room after EAGAIN. Gives the
// errno of a failure that is final; bytes written before it stay written.
[[nodiscard]] Result<void, int> write_all(int fd, std::string_view bytes);

}  // namespace kivo
