// The trace's file: what it refuses to write to, how it makes an existing file private and starts
// on a line of its own, and that a full disk never leaves a line cut short.
#include "watcher/trace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/standalone/files.h"

namespace kivo {
namespace {

using kivo_test::read_file;
using kivo_test::TempDir;

// Serves as both user and group id; chown takes bare numbers, so no such account has to exist.
constexpr uid_t SOMEONE_ELSE = 12345;

// The temporary stream closes at the end of its statement, so the bytes are in the file before the
// mode changes. chmod then sets exactly that mode, whatever the umask took away at creation.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Looks at the name itself and does not follow a symbolic link. Failure gives 0, which matches no
// mode expected in these tests.
mode_t mode_of(const std::string& path) {
  struct stat file {};
  return ::lstat(path.c_str(), &file) == 0 ? file.st_mode & 07777 : 0;
}

TEST(TraceFile, RefusesWhatIsNotTheUsersOwnFileWithOneName) {
  TempDir folder;
  const std::string victim = folder.file("victim.txt");
  write_file(victim, "kept\n");
  ASSERT_EQ(::symlink(victim.c_str(), folder.file("symlink.log").c_str()), 0);
  ASSERT_EQ(::link(victim.c_str(), folder.file("hardlink.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(folder.file("unread.fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {
      {"a symbolic link to a file of the user's", folder.file("symlink.log")},
      {"a hard link to a file of the user's", folder.file("hardlink.log")},
      {"a folder", folder.path()},
      {"a FIFO that nobody reads", folder.file("unread.fifo")},
  };
  // Only the superuser can give a file away; run as anyone else, these are left out.
  if (::geteuid() == 0) {
    write_file(folder.file("theirs.log"), "theirs\n", 0666);
    ASSERT_EQ(::chown(folder.file("theirs.log").c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
    cases.push_back({"another user's file", folder.file("theirs.log")});
    ASSERT_EQ(::mkfifo(folder.file("theirs.fifo").c_str(), 0666), 0);
    ASSERT_EQ(::chown(folder.file("theirs.fifo").c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
    cases.push_back({"another user's FIFO, which they read", folder.file("theirs.fifo")});
  }
  // Their reader waits for a writer: had the trace opened it, they would read its lines.
  const int their_reader =
      ::open(folder.file("theirs.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open_trace_file(c.path.c_str());
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
  }
  if (their_reader >= 0) ::close(their_reader);
  EXPECT_EQ(read_file(victim), "kept\n");
  EXPECT_EQ(mode_of(victim), 0644u) << "refused, yet made private";
  if (::geteuid() == 0) {
    EXPECT_EQ(read_file(folder.file("theirs.log")), "theirs\n");
    EXPECT_EQ(mode_of(folder.file("theirs.log")), 0666u);
  }
}

TEST(TraceFile, AnExistingTraceIsMadePrivateAndStartsOnALineOfItsOwn) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"a new file", nullptr, ""},
      {"an empty file", "", ""},
      {"a trace that ends its last line", "1 pass keydown other\n", "1 pass keydown other\n"},
      {"a trace cut mid-line", "101 swallow ke", "101 swallow ke\n"},
      {"a one-byte file", "x", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const std::string path = folder.file("trace.log");
    if (c.before != nullptr) write_file(path, c.before, 0644);
    // Whatever the umask would let a new file have.
    const mode_t umask_was = ::umask(0);
    const int fd = open_trace_file(path.c_str());
    ::umask(umask_was);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(write_whole_lines(fd, "2 pass keyup other\n"));
    ::close(fd);
    EXPECT_EQ(read_file(path), std::string(c.after) + "2 pass keyup other\n");
  }
}

TEST(TraceFile, TheUsersOwnFifoIsWrittenWhileItIsRead) {
  TempDir folder;
  const std::string path = folder.file("trace.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int fd = open_trace_file(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(write_whole_lines(fd, "1 enabled\n"));
  char bytes[32] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 10);
  EXPECT_STREQ(bytes, "1 enabled\n");
  ::close(fd);
  ::close(reader);
}

// What each write to a pipe offered; every byte is taken.
std::vector<std::string> offered;

ssize_t taking_write(int, const void* bytes, size_t count) {
  offered.emplace_back(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

// A write of at most PIPE_BUF bytes to a pipe is taken whole or not at all: offered only whole
// lines that fit, a reader left behind at the stop never finds a line cut short.
TEST(TraceFile, EachWriteToAFifoIsWholeLinesThatFitThePipesAtomicSize) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string lines;
  for (int i = 0; lines.size() < 3 * PIPE_BUF + 100; ++i) {
    lines +=
        std::to_string(i) + (i % 3 == 0 ? " swallow keydown 40 flags=0x40000\n" : " enabled\n");
  }
  for (const std::string& batch : {lines, lines.substr(0, lines.find('\n') + 1)}) {
    offered.clear();
    EXPECT_TRUE(write_whole_lines(ends[1], batch, taking_write));
    std::string joined;
    for (const std::string& write : offered) {
      EXPECT_LE(write.size(), size_t{PIPE_BUF});
      EXPECT_EQ(write.back(), '\n');
      joined += write;
    }
    EXPECT_EQ(joined, batch);
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

// A disk as the test scripts it: each write takes at most so many bytes, or fails.
struct WriteStep {
  ssize_t take;  // bytes at most; -1: fail with `error`
  int error = 0;
};
// Global because scripted_write has the parameters of ::write and no room for a script. Steps are
// used up from the front; once none are left, writes go through whole.
std::vector<WriteStep> write_script;

ssize_t scripted_write(int fd, const void* bytes, size_t count) {
  if (write_script.empty()) return ::write(fd, bytes, count);
  const WriteStep step = write_script.front();
  write_script.erase(write_script.begin());
  if (step.take < 0) {
    errno = step.error;
    return -1;
  }
  // The bytes taken really reach the file, so a later refusal leaves a true partial line behind. A
  // take of 0 returns 0 without setting an error.
  return ::write(fd, bytes, std::min(count, static_cast<size_t>(step.take)));
}

TEST(TraceFile, AWriteThatFailsLeavesNoLineCutShort) {
  const std::string earlier = "0 gesture invoke double 40 flags=0x40000\n";
  const std::string lines =
      "101 swallow keydown 40 flags=0x40000\n"
      "160 swallow keyup 40 flags=0x40000\n";
  const auto first = static_cast<ssize_t>(lines.find('\n') + 1);
  struct Case {
    const char* what;
    std::vector<WriteStep> script;
    bool written;
    std::string after;
  };
  const Case cases[] = {
      {"every byte at once", {}, true, earlier + lines},
      {"in pieces, the rest taken by later writes",
       {{14}, {-1, EINTR}, {first - 14 + 3}, {2}},
       true,
       earlier + lines},
      {"the disk full mid-line", {{14}, {-1, ENOSPC}}, false, earlier},
      {"the disk full after a whole line and part of the next",
       {{first + 6}, {-1, ENOSPC}},
       false,
       earlier + lines.substr(0, static_cast<size_t>(first))},
      {"the disk full at a line's end",
       {{first}, {-1, ENOSPC}},
       false,
       earlier + lines.substr(0, static_cast<size_t>(first))},
      {"a file size limit mid-line", {{3}, {-1, EFBIG}}, false, earlier},
      {"a write that takes nothing", {{9}, {0}}, false, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const std::string path = folder.file("trace.log");
    write_file(path, earlier, 0600);
    const int fd = open_trace_file(path.c_str());
    ASSERT_GE(fd, 0);
    write_script = c.script;
    EXPECT_EQ(write_whole_lines(fd, lines, scripted_write), c.written);
    EXPECT_EQ(read_file(path), c.after);
    // Room again: the next lines follow the last whole one.
    write_script.clear();
    EXPECT_TRUE(write_whole_lines(fd, "200 pass keydown other\n", scripted_write));
    EXPECT_EQ(read_file(path), c.after + "200 pass keydown other\n");
    ::close(fd);
  }
}

TEST(TraceFile, AFileSizeLimitReachedMidLineCutsTheLineOff) {
  TempDir folder;
  const std::string path = folder.file("trace.log");
  const std::string earlier = "0 gesture invoke double 40 flags=0x40000\n";
  write_file(path, earlier, 0600);
  const int fd = open_trace_file(path.c_str());
  ASSERT_GE(fd, 0);
  // The system takes what fits below the limit, then refuses with EFBIG (and SIGXFSZ, which the
  // helper ignores, as it is here).
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit lowered{earlier.size() + 50, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const bool written = write_whole_lines(fd,
                                         "101 swallow keydown 40 flags=0x40000\n"
                                         "160 swallow keyup 40 flags=0x40000\n");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previous_handler);
  ::close(fd);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_file(path), earlier + "101 swallow keydown 40 flags=0x40000\n");
}

}  // namespace
}  // namespace kivo
