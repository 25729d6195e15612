#include "gestures/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace kivo {
namespace {

// A FIFO in a fresh folder; the test holds its reading end, so the trace's writer finds no
// more room than the pipe has until the test reads.
struct Fifo {
  std::string folder;
  std::string path;
  int reader = -1;
  Fifo() {
    char name[] = "/tmp/kivo-trace-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    folder = name;
    path = folder + "/trace.fifo";
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Reads wait for the writer from now on; the end of input is the trace closing its end.
    if (reader >= 0) ::fcntl(reader, F_SETFL, 0);
  }
  ~Fifo() {
    if (reader >= 0) ::close(reader);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }
  std::string read_all() const {
    std::string bytes;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(reader, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    return bytes;
  }
};

// Past what the queue holds and the pipe and one batch being written can take, however the
// writer's wake-ups fall.
constexpr uint64_t RECORDS = 120000;

TEST(Trace, RecordsThatFindTheQueueFullAreCountedAsLostAndNothingElseIs) {
  Fifo fifo;
  ASSERT_GE(fifo.reader, 0);
  Result<GestureTable, CommandError> table = build_gesture_table("double:Control+KeyK", {});
  ASSERT_TRUE(table);
  ASSERT_TRUE(start_trace(fifo.path.c_str(), *table));
  ASSERT_TRUE(tracing());
  for (uint64_t i = 0; i < RECORDS; ++i) {
    trace_key("pass", {.key_code = 40, .flags = 0x40000, .down = false});
  }
  std::string bytes;
  std::thread reader([&] { bytes = fifo.read_all(); });
  finish_trace();
  reader.join();
  EXPECT_FALSE(tracing());

  std::istringstream lines(bytes);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "0 gesture invoke double 40 flags=0x40000");
  uint64_t passed = 0, lost = 0;
  while (std::getline(lines, line)) {
    const std::string what = line.substr(line.find(' ') + 1);
    if (what == "pass keyup 40 flags=0x40000") {
      ++passed;
    } else if (what.starts_with("lost ")) {
      lost += std::stoull(what.substr(5));
    } else {
      ADD_FAILURE() << "not a whole record: " << line;
    }
  }
  EXPECT_TRUE(bytes.ends_with('\n'));
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(passed + lost, RECORDS);
}

}  // namespace
}  // namespace kivo
