// The watcher's ways to stop: every one ends cleanly, a stop before the run loop runs is not
// lost, ignored lines leave it running; at "quit" the tap is out of the event path before the
// watcher waits for its parent, and what it held back reaches the application first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;
using nlohmann::json;

const std::string INVOKE = R"({"event":"invoke"})";

bool has(const std::vector<LogLine>& log, const std::string& what) {
  return std::any_of(log.begin(), log.end(),
                     [&](const LogLine& line) { return line.what == what; });
}

// Every way to stop: the ready line is the only output, the exit is clean.
TEST(WatcherStop, EveryWayToStopEndsCleanlyAfterTheReadyLine) {
  const std::string long_line(3 << 20, 'x');
  const std::string padded_quit = std::string(1 << 20, ' ') + "quit" + std::string(1 << 20, '\t');
  const struct {
    std::string name, input;
  } cases[] = {
      {"quit", "quit\n"},
      {"quit with CRLF", "quit\r\n"},
      {"blanks and tabs around", " \t quit\t  \n"},
      {"no-break spaces around", "\xC2\xA0quit\xE3\x80\x80\n"},
      {"no final line feed", "picker:on\nquit"},
      {"end of input", ""},
      {"end of input after ignored lines", "Quit\nQUIT\nquit now\n\n   \npicker:off\n"},
      {"invalid UTF-8", "\xFF\n"},
      {"truncated UTF-8 at the end", "quit\xE3\x80"},
      {"a long line, then quit", long_line + "\nquit\n"},
      {"megabytes of white space around quit", padded_quit + "\n"},
      {"lines after quit are not obeyed", "quit\npicker:on\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run({.args = {"watch-shortcut", "--invoke=hold:Space"},
                                 .scenario = json::object(),
                                 .input = c.input});
    EXPECT_EQ(outcome.out, READY_LINE + "\n") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_TRUE(released_everything(outcome.report)) << c.name;
  }
}

TEST(WatcherStop, AStopBeforeTheRunLoopRunsIsNotLost) {
  // Standard input is already at its end when the watcher starts: the control thread stops it
  // while the main thread may not have entered its run loop yet. Repeated to meet both orders.
  for (int i = 0; i < 20; ++i) {
    const Outcome outcome =
        run({.args = {"watch-shortcut", "--invoke=hold:Space"}, .scenario = json::object()});
    ASSERT_EQ(outcome.status, 0) << i;
    ASSERT_EQ(outcome.out, READY_LINE + "\n") << i;
  }
}

TEST(WatcherStop, IgnoredLinesLeaveTheWatcherRunning) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // Only a watcher that read past the ignored lines sees the picker shown.
  EXPECT_EQ(turn_picker_on(watcher, "Quit\nQUIT\nquit now\n\n  \nquit:\npicker:onn\npicker:on\n"),
            R"({"event":"select","number":1})");
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST(WatcherLife, AtQuitTheTapIsOutOfTheEventPathBeforeTheWatcherWaitsForTheParent) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}});
  if (!watcher.set_stdout_pipe_size(4096)) GTEST_SKIP() << "cannot shrink a pipe here";
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // Many times the invoke lines the pipe holds; the parent reads none of them for now (but what
  // the pipe holds when it writes "quit"). They come in bursts a user could type, each seen
  // before the next: a thousand keys at one instant would wait at the tap past the system's
  // timeout on a busy machine, however fast the callback.
  constexpr int DOUBLES = 600, PER_BURST = 100;
  std::string burst;
  for (int i = 0; i < PER_BURST; ++i) {
    burst += "@0 keydown 40 flags=0x40000\n@0 keyup 40 flags=0x40000\n";
    burst += "@0 keydown 40 flags=0x40000\n@0 keyup 40 flags=0x40000\n";
  }
  for (int sent = PER_BURST; sent <= DOUBLES; sent += PER_BURST) {
    watcher.send(burst);
    ASSERT_TRUE(watcher.wait_for_log_lines(4 * static_cast<size_t>(sent)));
  }
  watcher.control("quit\n");
  const std::optional<LogLine> off = watcher.wait_for_happening("disabled program");
  ASSERT_TRUE(off) << "the tap was never taken out of the event path";

  // The user types on while the watcher waits to write its lines.
  const uint64_t due = off->ms + 200;
  watcher.send("@" + std::to_string(due) + " keydown 38\n@" + std::to_string(due) + " keyup 38\n");
  const std::optional<LogLine> key = watcher.wait_for_happening("pass keyup 38 flags=0x0");
  ASSERT_TRUE(key);
  EXPECT_LT(key->ms - due, LAG_MS) << "the key waited at a tap nobody serviced";
  EXPECT_FALSE(has(watcher.log(), "disabled timeout"));

  // Once the parent reads, every line arrives.
  const Outcome outcome = watcher.finish("");
  EXPECT_EQ(outcome.status, 0);
  std::istringstream lines(outcome.out);
  int invokes = 0;
  for (std::string line; std::getline(lines, line);) invokes += line == INVOKE;
  EXPECT_EQ(invokes, DOUBLES);
  EXPECT_TRUE(released_everything(outcome.report));
}

TEST(WatcherLife, WhatIsHeldBackAtQuitReachesTheApplicationBeforeTheWatcherEnds) {
  const struct {
    std::string name, presses;
    size_t swallowed;
    std::string key;
  } cases[] = {
      {"a tap held back for a double", "@0 keydown 40 flags=0x40000\n@0 keyup 40 flags=0x40000\n",
       2, "40 flags=0x40000"},
      {"a press held for a hold", "@0 keydown 38 flags=0x40000\n", 1, "38 flags=0x40000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "quit" must come before the timer would give the keys back (340 ms) or fire the hold
    // (560 ms); a machine too busy for that in one run proves nothing, so it runs again.
    for (int attempt = 1;; ++attempt) {
      Watcher watcher({.gestures = {"--invoke=double:Control+KeyK", "--modes=hold:Control+KeyJ"}});
      ASSERT_EQ(watcher.read_line(), READY_LINE);
      watcher.send(c.presses);
      ASSERT_TRUE(watcher.wait_for_log_lines(c.swallowed));
      const Outcome outcome = watcher.finish();
      const std::vector<LogLine> log = watcher.log();
      const auto off = std::find_if(log.begin(), log.end(), [](const LogLine& line) {
        return line.what == "disabled program";
      });
      const bool timer_first =
          !outcome.out.empty() || std::any_of(log.begin(), off, [](const LogLine& line) {
            return line.what.starts_with("post ");
          });
      if (timer_first && attempt < 3) continue;
      EXPECT_FALSE(timer_first) << "quit never came before the timer in three runs";
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(received(log), (Lines{"keydown " + c.key + TAG, "keyup " + c.key + TAG}));
      // Given back once the tap was off: it went straight to the application.
      ASSERT_NE(off, log.end());
      EXPECT_EQ(std::count_if(off, log.end(),
                              [](const LogLine& line) { return line.what.starts_with("pass "); }),
                2);
      EXPECT_TRUE(released_everything(outcome.report));
      break;
    }
  }
}

TEST(WatcherLife, ANonBlockingStandardInputIsWaitedOn) {
  Watcher watcher(
      {.gestures = {"--invoke=double:Control+KeyK"}, .setup = {.non_blocking_stdin = true}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // Nothing to read yet is not the end of input.
  EXPECT_FALSE(watcher.wait_for_exit(milliseconds(300)));
  EXPECT_EQ(turn_picker_on(watcher), R"({"event":"select","number":1})");
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace kivo_test
