#include "protocol/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

namespace {

// Waits until `fd` can take more. A hang-up or error is left for the next write to report with
// its own errno.
void wait_for_room(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    const int code = errno;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      wait_for_room(fd);
      continue;
    }
    return fail(code);
  }
  return {};
}

}  // namespace kivo
