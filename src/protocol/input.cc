#include "protocol/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

namespace {

// Waits until `fd` has input, its end or an error, which the next read reports.
void wait_for_input(int fd) {
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<size_t, int> read_some(int fd, char* buffer, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      wait_for_input(fd);
    } else if (code != EINTR) {
      return fail(code);
    }
  }
}

}  // namespace kivo
