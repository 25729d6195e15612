#include "watcher/control_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "gestures/control_line.h"
#include "watcher/decision_trace.h"
#include "watcher/watcher_context.h"

namespace kivo {

namespace {

constexpr size_t READ_CHUNK = 4096;

// What the trace calls each line; an ignored line's text is not the trace's business.
std::string_view control_word(ControlLine line) {
  switch (line) {
    case ControlLine::Quit:
      return "quit";
    case ControlLine::PickerOn:
      return "picker:on";
    case ControlLine::PickerOff:
      return "picker:off";
    case ControlLine::NotUtf8:
      return "not-utf8";
    case ControlLine::Ignored:
      break;
  }
  return "ignored";
}

// False when the line stops the watcher.
bool obey(WatcherStateSlot& slot, ControlLine line) {
  if (tracing()) trace_control(control_word(line));
  switch (line) {
    case ControlLine::Quit:
    case ControlLine::NotUtf8:
      return false;
    case ControlLine::PickerOn:
    case ControlLine::PickerOff:
      if (auto state = slot.lock()) {
        (*state)->picker_active = line == ControlLine::PickerOn;
      }
      return true;
    case ControlLine::Ignored:
      return true;
  }
  return true;
}

// Reads until a line says stop or the input ends.
void read_control_lines(WatcherStateSlot& slot) {
  ControlLineScanner scanner;
  unsigned char chunk[READ_CHUNK];
  while (true) {
    // Unbuffered reads straight from the descriptor: no stdio lock is held while blocked, so
    // the process can always exit past this thread.
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A parent may hand over a pipe it made non-blocking: nothing to read yet is not the end
      // of input, so wait for more as a blocking read would.
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::poll(&input, 1, -1) < 0 && errno != EINTR) {
        if (tracing()) trace_control("failed");
        return;
      }
      continue;
    }
    if (count <= 0) {
      // The last line without a line feed still counts; the end of input stops in any case.
      if (count == 0) {
        if (auto line = scanner.finish()) obey(slot, *line);
      }
      if (tracing()) trace_control(count == 0 ? "end" : "failed");
      return;
    }
    for (ssize_t i = 0; i < count; ++i) {
      if (auto line = scanner.feed(chunk[i]); line && !obey(slot, *line)) return;
    }
  }
}

}  // namespace

void control_loop(WatcherContext& watcher) {
  read_control_lines(watcher.watcher_state);
  stop_watcher(watcher);
}

}  // namespace kivo
