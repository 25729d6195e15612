#include "watcher/trace_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

namespace kivo {

namespace {

constexpr mode_t PRIVATE_MODE = S_IRUSR | S_IWUSR;

// Whether the file that `written` describes ends in a line feed; false when that cannot be told.
// The descriptor of the trace is open for writing only, so the file is opened again to be read,
// and must be the very same file.
bool ends_with_line_feed(const char* path, const struct stat& written) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  char last = 0;
  const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == written.st_dev &&
                    opened.st_ino == written.st_ino;
  const bool ends = same && ::pread(fd, &last, 1, written.st_size - 1) == 1 && last == '\n';
  ::close(fd);
  return ends;
}

// REQUIRES: `fd` is open on `path`.
bool make_private_and_whole(int fd, const char* path) {
  struct stat file {};
  if (::fstat(fd, &file) != 0 || file.st_uid != ::geteuid()) return false;
  const bool regular = S_ISREG(file.st_mode);
  // A second link would be another name of the same file, which may be where the user keeps
  // something else. A FIFO keeps nothing.
  if (!(regular && file.st_nlink == 1) && !S_ISFIFO(file.st_mode)) return false;
  if ((file.st_mode & 07777) != PRIVATE_MODE && ::fchmod(fd, PRIVATE_MODE) != 0) return false;
  if (!regular || file.st_size == 0) return true;
  // An earlier trace cut short by hand, or another file: its last line is left as it is. Where
  // the end cannot be read, an empty line at worst, never a glued one.
  return ends_with_line_feed(path, file) || write_whole_lines(fd, "\n");
}

// The bytes at the end of lines[0, written) that are not yet a whole line.
size_t unfinished_line(std::string_view lines, size_t written) {
  const size_t last_feed = lines.substr(0, written).rfind('\n');
  return last_feed == std::string_view::npos ? written : written - last_feed - 1;
}

// How many bytes of `rest` (whole lines) the next write offers. To a FIFO, the whole lines that
// fit in PIPE_BUF: a write of at most that many bytes to a pipe is atomic, all or, with no room,
// nothing, so a reader never finds the stream ending in part of a line, not even when the
// watcher gives up on a write that waits at the stop. A line longer than that (none is) goes
// alone. To a file, everything at once.
size_t next_write_size(std::string_view rest, bool fifo) {
  if (!fifo || rest.size() <= PIPE_BUF) return rest.size();
  const size_t last_feed = rest.substr(0, PIPE_BUF).rfind('\n');
  if (last_feed != std::string_view::npos) return last_feed + 1;
  const size_t feed = rest.find('\n');
  return feed == std::string_view::npos ? rest.size() : feed + 1;
}

void wait_for_room(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int open_trace_file(const char* path) {
  // O_NONBLOCK: opening a FIFO that nobody reads fails instead of holding the watcher's start;
  // writes that find no room wait on the trace's writer thread only.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        PRIVATE_MODE);
  if (fd < 0) return -1;
  if (!make_private_and_whole(fd, path)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_whole_lines(int fd, std::string_view lines, WriteFunction write) {
  struct stat target {};
  const bool fifo = ::fstat(fd, &target) == 0 && S_ISFIFO(target.st_mode);
  size_t written = 0;
  while (written < lines.size()) {
    // O_APPEND: each write lands at the end of the file as it is then, so the rest of a line
    // that a short write left follows it, and after a cut the next line follows the last whole
    // one.
    const ssize_t count =
        write(fd, lines.data() + written, next_write_size(lines.substr(written), fifo));
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for_room(fd);
      continue;
    }
    // A full disk: the part of a line it took would be read as a whole one ("keydown 4" for
    // "keydown 40 ..."), and the next line would be glued to it.
    const size_t unfinished = unfinished_line(lines, written);
    struct stat file {};
    if (unfinished > 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
        file.st_size >= static_cast<off_t>(unfinished)) {
      static_cast<void>(::ftruncate(fd, file.st_size - static_cast<off_t>(unfinished)));
    }
    return false;
  }
  return true;
}

}  // namespace kivo
