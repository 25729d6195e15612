#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kivo {
namespace {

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

std::string read_to_end(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  return bytes;
}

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

}  // namespace
}  // namespace kivo
