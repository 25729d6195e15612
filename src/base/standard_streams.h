// Standard input, output and error that the process was started without.
//
// A descriptor among 0 to 2 that is closed at start is the lowest free one: the first file the
// process opens would take its place and receive what is meant for the parent (a watcher's event
// lines written into a log file). So each is opened on /dev/null before anything else opens a
// file, and remembered, so that a reply that would go nowhere can still fail as it would have.
//
// Header-only: the simulated desktop, which opens its files before main, calls it too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivo {

namespace standard_streams_detail {

inline constexpr int COUNT = 3;
// Written by the first call of open_closed_standard_streams only, before any thread starts.
inline bool looked = false;
inline bool closed_at_start[COUNT] = {false, false, false};

}  // namespace standard_streams_detail

// Opens /dev/null on each of descriptors 0 to 2 that is closed; only the first call looks.
// REQUIRES: called before the process opens a file or starts a thread (first thing in main, and
// first thing in whatever runs before main and opens files).
inline void open_closed_standard_streams() {
  namespace detail = standard_streams_detail;
  if (detail::looked) return;
  detail::looked = true;
  for (int fd = 0; fd < detail::COUNT; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    detail::closed_at_start[fd] = true;
    // The lowest free descriptor, which is this one, since the ones below are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// True when `fd` (0 to 2) was closed when open_closed_standard_streams first looked.
inline bool standard_stream_was_closed(int fd) {
  return fd >= 0 && fd < standard_streams_detail::COUNT &&
         standard_streams_detail::closed_at_start[fd];
}

}  // namespace kivo
