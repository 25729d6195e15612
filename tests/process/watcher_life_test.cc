// The watcher through a day on a Mac: starting and stopping while the parent does not read,
// keys held back at the stop, the tap switched off by the system or blinded by Secure Input, a
// parent that hands over a non-blocking pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

const std::string TAG = " tag=0x6b69766f";
const std::string INVOKE = R"({"event":"invoke"})";
// How long the simulated system waits for a tap's callback before it gives up on the tap. A key
// that waited at a tap nobody serviced is this late or more.
constexpr uint64_t TAP_TIMEOUT_MS = 1000;
// Room for a busy machine and the sanitizer builds, far below TAP_TIMEOUT_MS.
constexpr uint64_t LAG_MS = 400;
static_assert(LAG_MS < TAP_TIMEOUT_MS / 2);

bool has(const std::vector<LogLine>& log, const std::string& what) {
  return std::any_of(log.begin(), log.end(),
                     [&](const LogLine& line) { return line.what == what; });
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

// The ready line comes first, and the watcher looks at no event before it is written: until
// then the tap is off, so the user's keys go on at once instead of waiting at it. A wait that
// ended when the writer took the ready line, rather than when it wrote it, would have the tap
// swallow these keys.
// The second tap comes when start-up is long over even on a busy machine, so that a watcher that
// took its keys before the ready line was written shows.
TEST(WatcherLife, KeysPassAtOnceWhileTheReadyLineWaitsForTheParent) {
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = "@50 keydown 40 flags=0x40000\n@100 keyup 40 flags=0x40000\n"
                             "@1500 keydown 40 flags=0x40000\n@1550 keyup 40 flags=0x40000\n",
                   .setup = {.stdout_full = true}});
  ASSERT_TRUE(watcher.wait_for_log_lines(4));
  const std::vector<LogLine> log = watcher.log();
  const Lines tap = {"pass keydown 40 flags=0x40000", "pass keyup 40 flags=0x40000"};
  Lines both = tap;
  both.insert(both.end(), tap.begin(), tap.end());
  EXPECT_EQ(happenings(log), both);
  const uint64_t script_ms[] = {50, 100, 1500, 1550};
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(log[i].ms - script_ms[i], LAG_MS) << i;
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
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

// The system switched the tap off and the key-up came meanwhile; or Secure Input hid it. Either
// way the chord must not stay down.
TEST(WatcherLife, AKeyUpTheTapNeverSawLeavesNoChordDown) {
  const struct {
    std::string name, gestures, script;
    Lines log;
  } cases[] = {
      {"released while the tap was off: the tap held back comes back as the timer gives it",
       "--invoke=double:Control+KeyK",
       "@100 keydown 40 flags=0x40000\n@200 tap-disabled timeout\n@200 keyup 40 flags=0x40000\n"
       "@1000 keydown 40 flags=0x40000\n@1050 keyup 40 flags=0x40000\n",
       {"swallow keydown 40 flags=0x40000", "disabled timeout", "pass keyup 40 flags=0x40000",
        "enabled", "post keydown 40 flags=0x40000" + TAG, "post keyup 40 flags=0x40000" + TAG,
        "pass keydown 40 flags=0x40000" + TAG, "pass keyup 40 flags=0x40000" + TAG,
        "swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x40000"}},
      {"a hold released while the tap was off is given back when it is on again, and never fires",
       "--invoke=hold:Control+KeyJ",
       "@100 keydown 38 flags=0x40000\n@200 tap-disabled user\n@200 keyup 38 flags=0x40000\n"
       "@1000 keydown 0\n",
       {"swallow keydown 38 flags=0x40000", "disabled user", "pass keyup 38 flags=0x40000",
        "enabled", "post keydown 38 flags=0x40000" + TAG, "post keyup 38 flags=0x40000" + TAG,
        "pass keydown 38 flags=0x40000" + TAG, "pass keyup 38 flags=0x40000" + TAG,
        "pass keydown 0 flags=0x0"}},
      {"a key-up hidden without a word: the next press gives the first back at the tap",
       "--invoke=double:Control+KeyK",
       "@100 keydown 40 flags=0x40000\n@500 keydown 40 flags=0x40000\n"
       "@550 keyup 40 flags=0x40000\n",
       {"swallow keydown 40 flags=0x40000", "tap-post keydown 40 flags=0x40000" + TAG,
        "tap-post keyup 40 flags=0x40000" + TAG, "swallow keydown 40 flags=0x40000",
        "swallow keyup 40 flags=0x40000", "post keydown 40 flags=0x40000" + TAG,
        "post keyup 40 flags=0x40000" + TAG, "pass keydown 40 flags=0x40000" + TAG,
        "pass keyup 40 flags=0x40000" + TAG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher watcher({.gestures = {c.gestures}, .script = once_the_tap_is_on(c.script)});
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    ASSERT_TRUE(watcher.wait_for_log_lines(c.log.size()));
    const Outcome outcome = watcher.finish();
    Lines log = happenings(watcher.log());
    log.resize(c.log.size());
    EXPECT_EQ(settled_order(log), c.log);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(WatcherLife, ANonBlockingStandardInputIsWaitedOn) {
  Watcher watcher(
      {.gestures = {"--invoke=double:Control+KeyK"}, .setup = {.non_blocking_stdin = true}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // Nothing to read yet is not the end of input.
  EXPECT_FALSE(watcher.wait_for_exit(milliseconds(300)));
  watcher.control("picker:on\n");
  std::optional<std::string> line;
  for (int i = 0; i < 500 && !line; ++i) {
    watcher.send("@0 keydown 18\n@0 keyup 18\n");
    line = watcher.read_line(milliseconds(20));
  }
  EXPECT_EQ(line, R"({"event":"select","number":1})");
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
}

}  // namespace
}  // namespace kivo_test
