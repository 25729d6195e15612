// The decision trace's file: the user's own, private, and made of whole lines, whatever the path
// turns out to be and however full the disk.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace kivo {

// Opens `path` for appending as the trace's file and gives its descriptor, or -1 when it cannot
// be opened or is refused. A missing file is created with mode 0600. Refused: a symbolic link as
// the last component (O_NOFOLLOW; links in the folders above are followed as usual), a FIFO that
// nobody reads (rather than waited for), and anything that is not the user's own regular file
// with one link, or the user's own FIFO: a link planted at the path must not make the trace
// land in another file. The file is then made 0600, and an existing file that does not end in a
// line feed gets one, so that the trace starts on a line of its own.
[[nodiscard]] int open_trace_file(const char* path);

using WriteFunction = ssize_t (*)(int fd, const void* bytes, size_t count);

// Appends `lines` (whole lines, each ended by its line feed) to the trace's file `fd`; a write
// that takes only part of them is followed by one for the rest, and one that finds no room in a
// FIFO waits for it. To a FIFO each write is of whole lines and at most PIPE_BUF bytes, so that
// it is taken whole or not at all. True when every byte was written. When a write fails, what it
// left of a line is cut off a regular file again (ftruncate), so that the file never ends mid-line:
// a later write appends after the last whole line. One writer at a time.
[[nodiscard]] bool write_whole_lines(int fd, std::string_view lines, WriteFunction write = ::write);

}  // namespace kivo
