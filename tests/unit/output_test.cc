#include "protocol/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/standalone/files.h"
#include "watcher/event_output.h"
#include "watcher/watcher_context.h"

namespace kivo {
namespace {

using kivo_test::read_to_end;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

// A non-blocking pipe holds far less than this; the reader starts only once the writer must
// have found it full.
TEST(WriteAll, WaitsForANonBlockingPipeThatIsFull) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.write_end, F_SETFL, O_NONBLOCK), 0);
  std::string bytes(4 << 20, 'x');
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>('a' + i % 26);

  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    received = read_to_end(pipe.read_end);
  });
  const Result<void, int> written = write_all(pipe.write_end, bytes);
  ::close(std::exchange(pipe.write_end, -1));
  reader.join();

  EXPECT_TRUE(written.ok());
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, ReportsAFinalFailureWithItsErrno) {
  std::signal(SIGPIPE, SIG_IGN);
  {
    Pipe pipe;
    ::close(std::exchange(pipe.read_end, -1));
    const Result<void, int> written = write_all(pipe.write_end, "line\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), EPIPE);
  }
  const Result<void, int> closed = write_all(-1, "line\n");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), EBADF);
}

// The tap callback and the timer write at the same time; the pipe fills while the reader is
// late. Every line arrives whole, and each thread's lines in the order written.
TEST(EventOutput, LinesOfTwoThreadsArriveWholeAndEachInItsOrder) {
  constexpr int LINES = 3000;
  WatcherContext watcher;
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = read_to_end(pipe.read_end);
  });
  ASSERT_TRUE(start_event_output(pipe.write_end, watcher));
  std::thread timer([] {
    for (int i = 0; i < LINES; ++i) write_event(i % 2 ? "modes" : "invoke");
  });
  for (int i = 0; i < LINES; ++i) write_select_event(static_cast<uint8_t>(i % 9 + 1));
  timer.join();
  finish_event_output();
  ::close(std::exchange(pipe.write_end, -1));
  reader.join();

  ASSERT_TRUE(received.ends_with("\n"));
  std::istringstream lines(received);
  int selects = 0, roles = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(R"({"event":"select")")) {
      ASSERT_EQ(line, R"({"event":"select","number":)" + std::to_string(selects++ % 9 + 1) + "}");
    } else {
      ASSERT_EQ(line, roles++ % 2 ? R"({"event":"modes"})" : R"({"event":"invoke"})");
    }
  }
  EXPECT_EQ(selects, LINES);
  EXPECT_EQ(roles, LINES);
}

// A parent that has gone: its lines are dropped, the end does not wait for them, and the
// output works on (here with a new pipe).
TEST(EventOutput, LinesThatCannotBeWrittenAreDropped) {
  std::signal(SIGPIPE, SIG_IGN);
  WatcherContext watcher;
  {
    Pipe gone;
    ::close(std::exchange(gone.read_end, -1));
    ASSERT_TRUE(start_event_output(gone.write_end, watcher));
    write_ready_event();
    write_event("cancel");
    finish_event_output();
  }
  Pipe pipe;
  ASSERT_TRUE(start_event_output(pipe.write_end, watcher));
  write_event("pointer");
  finish_event_output();
  ::close(std::exchange(pipe.write_end, -1));
  EXPECT_EQ(read_to_end(pipe.read_end), "{\"event\":\"pointer\"}\n");
}

}  // namespace
}  // namespace kivo
