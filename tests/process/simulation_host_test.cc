// The simulated desktop takes care of the machine it runs on: its outputs never replace what is
// not a regular file, links are followed, and files, streams and lines larger than their bounds
// are refused (status 2) before they cost the memory they would take. Everything here lives in a
// scratch folder: no test points the simulation at a device or a system path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
// makedev: here on Linux, in <sys/types.h> on macOS.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "ax_scenarios.h"
#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using nlohmann::json;

bool is_fifo(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool is_link(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// `health` with its report written to `path`.
Outcome health_reporting_to(const std::string& path) {
  Child child({"health"}, {{"KIVO_SIM_REPORT", path}});
  return child.finish();
}

// Feeds a FIFO with zero bytes, which hold no line feed, until its reader goes; a stream without
// end, as /dev/zero is.
class EndlessFifo {
 public:
  explicit EndlessFifo(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    writer_ = std::thread([this] {
      // Waits for the reader, then writes until it is gone.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string zeros(4096, '\0');
      while (!stop_ && ::write(fd, zeros.data(), zeros.size()) > 0) {
      }
      ::close(fd);
    });
  }
  ~EndlessFifo() {
    stop_ = true;
    // A writer still waiting for a reader is released by one that comes and goes.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

TEST(SimulationHost, OutputsThatAreNoRegularFilesAreWrittenThroughNeverReplaced) {
  TempDir dir;
  const std::string fifo = dir.file("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that waits for nothing: what the run writes stays in the pipe for it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const Outcome outcome = health_reporting_to(fifo);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(is_fifo(fifo));
  EXPECT_EQ(read_to_end(reader), R"({"calls":[],"liveObjects":0,"overReleases":0,"prompts":[]})"
                                 "\n");
  ::close(reader);

  // A character device of its own, where the system lets the tests make one.
  const std::string device = dir.file("null");
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    const Outcome through = health_reporting_to(device);
    EXPECT_EQ(through.status, 0) << through.err;
    struct stat info;
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

TEST(SimulationHost, OutputsThatCannotBeWrittenEndTheRunWithStatusTwo) {
  TempDir dir;
  const std::string fifo = dir.file("nobody-reads.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string name, path, err;
  } cases[] = {
      {"a FIFO nobody reads", fifo,
       "simulated desktop: cannot write the report " + fifo + ": " + std::strerror(ENXIO) + "\n"},
      {"a folder", folder,
       "simulated desktop: cannot write the report " + folder +
           ": neither a regular file nor a character device nor a FIFO\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = health_reporting_to(c.path);
    EXPECT_EQ(outcome.status, 2) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
  }
  EXPECT_TRUE(is_fifo(fifo));
}

TEST(SimulationHost, ALinkIsFollowedAndStaysALink) {
  TempDir dir;
  const std::string scenario = dir.file("scenario.json");
  const std::string report = dir.file("report.json");
  write_file(scenario, hello_world_selected().dump());
  write_file(report, "");
  ASSERT_EQ(::symlink(scenario.c_str(), dir.file("scenario-link").c_str()), 0);
  ASSERT_EQ(::symlink(report.c_str(), dir.file("report-link").c_str()), 0);
  Child child({"ax-replace"}, {{"KIVO_SIM_DESKTOP", dir.file("scenario-link")},
                               {"KIVO_SIM_REPORT", dir.file("report-link")}});
  child.write_stdin(std::string("Hello, world\0Bye", 16));
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, replaced("Bye"));
  EXPECT_TRUE(is_link(dir.file("scenario-link")));
  EXPECT_TRUE(is_link(dir.file("report-link")));
  EXPECT_EQ(json::parse(read_file(scenario))["elements"]["field"]["text"]["value"], "Bye");
  EXPECT_TRUE(released_everything(json::parse(read_file(report))));
}

TEST(SimulationHost, AScenarioLargerThanItsBoundIsRefusedBeforeItIsRead) {
  TempDir dir;
  const std::string sparse = dir.file("sparse.json");
  const int file = ::open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::ftruncate(file, (off_t{64} << 20) + 1), 0) << std::strerror(errno);
  ::close(file);
  const std::string endless = dir.file("endless.fifo");
  EndlessFifo zeros(endless);
  for (const std::string& path : {sparse, endless}) {
    const Outcome outcome = run({.args = {"health"}, .env = {{"KIVO_SIM_DESKTOP", path}}});
    EXPECT_EQ(outcome.status, 2) << path;
    EXPECT_EQ(outcome.out, "") << path;
    EXPECT_EQ(outcome.err, "simulated desktop: " + path + " is larger than 67108864 bytes\n");
  }
}

TEST(SimulationHost, AnInputScriptOrLineLargerThanItsBoundEndsTheRun) {
  TempDir dir;
  const std::string endless = dir.file("endless.fifo");
  EndlessFifo zeros(endless);
  const std::string blank_lines = dir.file("blank-lines.txt");
  write_file(blank_lines, std::string((size_t{16} << 20) + 1, '\n'));
  const struct {
    std::string path, err;
  } cases[] = {
      {endless, "simulated desktop: input line 1: longer than 4096 bytes\n"},
      {blank_lines, "simulated desktop: input script larger than 16777216 bytes\n"},
  };
  for (const auto& c : cases) {
    Child child({"watch-shortcut", "--invoke=hold:Space"}, {{"KIVO_SIM_INPUT", c.path}});
    // Standard input stays open, so that only the script can end the run. A regular file is
    // read whole when the tap is made, before the ready line; a FIFO as its lines come.
    std::optional<std::string> line = child.read_line(PATIENCE);
    if (c.path == endless && line == READY_LINE) line = child.read_line(PATIENCE);
    EXPECT_EQ(line, std::nullopt) << c.path;
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.status, 2) << c.path;
    EXPECT_EQ(outcome.err, c.err) << c.path;
  }
}

// The scenario names its field with a key of 8 MiB, which every call on the field logs: the run
// fits in the limit, but the report and the write-back at its end do not.
TEST(SimulationHost, MemoryRefusedToTheWorkAtTheEndEndsTheRunWithStatusTwo) {
#ifdef KIVO_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer maps more address space than the limit allows";
#endif
  const std::string key(size_t{8} << 20, 'k');
  json scenario = hello_world_selected();
  scenario["apps"]["notes"]["focusedElement"] = key;
  scenario["elements"] = {{key, scenario["elements"]["field"]}};
  const Outcome outcome = run({.args = {"ax-capture"},
                               .scenario = scenario,
                               .setup = {.address_space_limit = uint64_t{185} << 20}});
  EXPECT_EQ(outcome.out, captured("selection", "world"));
  EXPECT_EQ(outcome.err, "simulated desktop: out of memory\n");
  EXPECT_EQ(outcome.status, 2);
}

}  // namespace
}  // namespace kivo_test
