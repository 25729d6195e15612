#include "watcher/decision_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/standalone/files.h"
#include "tests/support/trace_lines.h"

namespace kivo {
namespace {

// A FIFO in a fresh folder; the test holds its reading end, so the trace's writer finds no
// more room than the pipe has until the test reads.
struct Fifo {
  kivo_test::TempDir folder;
  std::string path = folder.file("trace.fifo");
  int reader = -1;
  Fifo() {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Reads wait for the writer from now on; the end of input is the trace closing its end.
    if (reader >= 0) ::fcntl(reader, F_SETFL, 0);
  }
  ~Fifo() {
    if (reader >= 0) ::close(reader);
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
    trace_key("pass", {.key_code = 40, .flags = 0x40000, .down = false}, true);
  }
  std::string bytes;
  std::thread reader([&] { bytes = kivo_test::read_to_end(fifo.reader); });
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

TEST(Trace, NamesAPostedOrReturningKeyOnlyWhenItIsAChordsKeystroke) {
  const kivo_test::TempDir folder;
  const std::string path = folder.file("trace.log");
  Result<GestureTable, CommandError> table = build_gesture_table("double:Control+KeyK", {});
  ASSERT_TRUE(table);
  ASSERT_TRUE(start_trace(path.c_str(), *table));
  constexpr uint64_t CONTROL = 0x40000, COMMAND = 0x100000, NON_COALESCED = 0x100;
  // Given back by the callback and by the timer: exactly the chord.
  trace_post({.key_code = 40, .flags = CONTROL, .down = true}, true);
  set_trace_source(TraceSource::Timer);
  trace_post({.key_code = 40, .flags = CONTROL, .down = false}, false);
  set_trace_source(TraceSource::Callback);
  // Copies of the user's keys, reposted behind what is on its way.
  trace_post({.key_code = 40, .flags = NON_COALESCED, .down = true}, false);
  trace_post({.key_code = 40, .flags = COMMAND, .repeat = true, .down = true}, false);
  trace_post({.key_code = 18, .flags = 0, .down = true}, false);
  trace_post({.key_code = 40, .flags = CONTROL | NON_COALESCED, .down = false}, false);
  // Coming back through the tap, from this process and from another.
  trace_returned_key({.key_code = 40, .flags = CONTROL, .down = true}, ::getpid());
  trace_returned_key({.key_code = 40, .flags = CONTROL, .down = true}, 4242);
  trace_returned_key({.key_code = 40, .flags = 0, .down = false}, ::getpid());
  trace_returned_key({.key_code = 53, .flags = 0, .down = true}, 4242);
  // The user's own, as the callback decided them.
  trace_key("swallow", {.key_code = 40, .flags = CONTROL, .repeat = true, .down = true}, true);
  trace_key("pass", {.key_code = 40, .flags = COMMAND, .repeat = true, .down = true}, false);
  finish_trace();

  EXPECT_EQ(kivo_test::trace_happenings(kivo_test::read_file(path)),
            (std::vector<std::string>{
                "gesture invoke double 40 flags=0x40000",
                "tap-post keydown 40 flags=0x40000 tag=0x6b69766f",
                "post keyup 40 flags=0x40000 tag=0x6b69766f by=timer",
                "post keydown other tag=0x6b69766f by=callback",
                "post keydown other tag=0x6b69766f by=callback",
                "post keydown other tag=0x6b69766f by=callback",
                "post keyup 40 flags=0x40100 tag=0x6b69766f by=callback",
                "pass keydown 40 flags=0x40000 tag=0x6b69766f",
                "pass keydown 40 flags=0x40000 tag=0x6b69766f pid=4242",
                "pass keyup other tag=0x6b69766f",
                "pass keydown other tag=0x6b69766f pid=4242",
                "swallow keydown 40 flags=0x40000 repeat",
                "pass keydown other",
            }));
}

}  // namespace
}  // namespace kivo
