// Standard streams as odd parents leave them: a non-blocking standard input, a standard
// descriptor closed at start, a limit on the size of the file standard output is.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ax_scenarios.h"
#include "harness.h"
#include "scenario_tools.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using nlohmann::json;

TEST(StandardStreams, ReplaceWaitsForTheRestOfANonBlockingStandardInput) {
  TempDir dir;
  write_file(dir.file("scenario.json"), hello_world_selected().dump());
  Child child({"ax-replace", "--kind=selection"}, {{"KIVO_SIM_DESKTOP", dir.file("scenario.json")}},
              {.non_blocking_stdin = true});
  child.write_stdin(std::string("wor", 3));
  // By now the helper has long found the pipe empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.write_stdin(std::string("ld\0there", 8));
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, replaced("Hello, there"));
}

TEST(StandardStreams, ACommandWithoutItsStandardStreamFailsAsBefore) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    ChildSetup setup;
  } cases[] = {
      {"no standard output", {"ax-capture"}, {.stdout_closed = true}},
      {"no standard input", {"ax-replace"}, {.stdin_closed = true}},
  };
  for (const auto& c : cases) {
    const Outcome outcome =
        run({.args = c.args, .scenario = hello_world_selected(), .setup = c.setup});
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.err, os_error_line(EBADF)) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

// Without standard output the watcher would swallow the user's gestures for a parent that can
// never read them: it fails before it makes its tap, and no file it opens takes the place.
TEST(StandardStreams, AWatcherWithoutStandardOutputFailsBeforeItMakesItsTap) {
  TempDir dir;
  write_file(dir.file("input.txt"), "@0 keydown 40 flags=0x40000\n@40 keyup 40 flags=0x40000\n");
  const Outcome outcome = run({.args = {"watch-shortcut", "--invoke=double:Control+KeyK"},
                               .env = {{"KIVO_SIM_INPUT", dir.file("input.txt")},
                                       {"KIVO_SIM_EVENTS", dir.file("events.log")}},
                               .setup = {.stdout_closed = true}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, os_error_line(EBADF));
  EXPECT_EQ(calls_starting(outcome, {"CGEventTapCreate"}), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir.file("events.log")), "");
  EXPECT_TRUE(released_everything(outcome.report));
}

// The trace is the first file the watcher opens: without /dev/null in its place, the trace would
// become the standard input its control lines are read from.
TEST(StandardStreams, NoFileTakesTheWatchersMissingStandardInput) {
  TempDir dir;
  const Outcome outcome = run({.args = {"watch-shortcut", "--invoke=double:Control+KeyK"},
                               .env = {{"KIVO_TRACE", dir.file("trace.log")}},
                               .setup = {.stdin_closed = true}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string trace = read_file(dir.file("trace.log"));
  EXPECT_NE(trace.find(" control end\n"), std::string::npos)
      << "a missing standard input is not at its end at once, as /dev/null is:\n"
      << trace;
  EXPECT_EQ(trace.find(" control failed\n"), std::string::npos)
      << "the control lines were read from the trace file:\n"
      << trace;
}

TEST(StandardStreams, AFileSizeLimitFailsTheReplyInsteadOfKillingTheRun) {
  TempDir dir;
  write_file(dir.file("reply.json"), "");
  const Outcome outcome =
      run({.args = {"ax-capture"},
           .scenario = field_scenario({{"value", {{"repeat", {"a", 100'000}}}}}),
           .setup = {.stdout_file = dir.file("reply.json"), .file_size_limit = 4096}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, os_error_line(EFBIG));
  EXPECT_EQ(read_file(dir.file("reply.json")).size(), 4096u);
  EXPECT_TRUE(released_everything(outcome.report));
}

}  // namespace
}  // namespace kivo_test
