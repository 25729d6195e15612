// A parent that stops reading: the tap goes on deciding every event at its time, and once the
// parent reads again every line arrives whole and in order, the last of them at "quit".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;

// Each double press writes one line: the two chords take turns, so the lines alternate.
constexpr int DOUBLES = 1000;
constexpr uint64_t FIRST_MS = 100;
constexpr uint64_t SPACING_MS = 2;
// Far more than the lines the shrunken pipe holds.
constexpr int PIPE_BYTES = 4096;
// The second half of the doubles is decided with the pipe full: each line takes 18 bytes or
// more, so the pipe holds fewer than half of them.
constexpr int DOUBLES_WITH_THE_PIPE_FULL = DOUBLES / 2;
static_assert(PIPE_BYTES / 18 < DOUBLES - DOUBLES_WITH_THE_PIPE_FULL);
// How far the verdicts made with the pipe full lag their events' times, as a rule (the median).
// A callback that waited for the parent would fall further behind with every line the pipe
// refused, seconds by the end of the run; a busy machine delays some verdicts and then catches
// up (each takes microseconds), so it sets the worst lag, never the typical one.
constexpr uint64_t TYPICAL_LAG_MS = 50;
constexpr int LINES_READ_BEFORE_QUIT = 300;
constexpr milliseconds QUIT_UNREAD{300};

const char* const CHORDS[] = {"40 flags=0x40000", "38 flags=0x20000"};
const std::string LINES[] = {R"({"event":"invoke"})", R"({"event":"modes"})"};

TEST(WatcherOutput, AParentThatStopsReadingHoldsUpNoDecisionAndLosesNoLine) {
  std::ostringstream script;
  std::vector<uint64_t> due;
  for (int i = 0; i < DOUBLES; ++i) {
    const uint64_t at = FIRST_MS + uint64_t(i) * SPACING_MS;
    for (const char* event : {"keydown ", "keyup ", "keydown ", "keyup "}) {
      script << "@" << at << " " << event << CHORDS[i % 2] << "\n";
      due.push_back(at);
    }
  }
  TempDir dir;
  write_file(dir.file("input.txt"), script.str());
  const std::string log_path = dir.file("events.log");
  Child child({"watch-shortcut", "--invoke=double:Control+KeyK", "--modes=double:Shift+KeyJ"},
              {{"KIVO_SIM_INPUT", dir.file("input.txt")},
               {"KIVO_SIM_EVENTS", log_path},
               {"KIVO_SIM_REPORT", dir.file("report.json")}});
  if (!child.set_stdout_pipe_size(PIPE_BYTES)) {
    GTEST_SKIP() << "this system cannot shrink a pipe below the lines the test writes";
  }

  // Nothing is read from the child until every event has been decided.
  std::vector<std::string> log;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (log.size() < due.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    std::istringstream text(read_file(log_path));
    log.clear();
    for (std::string line; std::getline(text, line);) log.push_back(line);
  }
  ASSERT_EQ(log.size(), due.size()) << "not every event was decided";
  std::vector<uint64_t> lags_with_the_pipe_full;
  const size_t first_with_the_pipe_full = 4 * size_t(DOUBLES - DOUBLES_WITH_THE_PIPE_FULL);
  for (size_t i = 0; i < log.size(); ++i) {
    const uint64_t ms = std::stoull(log[i]);
    ASSERT_TRUE(log[i].find(" swallow ") != std::string::npos) << log[i];
    ASSERT_GE(ms, due[i]) << log[i];
    if (i >= first_with_the_pipe_full) lags_with_the_pipe_full.push_back(ms - due[i]);
  }
  std::sort(lags_with_the_pipe_full.begin(), lags_with_the_pipe_full.end());
  const uint64_t median = lags_with_the_pipe_full[lags_with_the_pipe_full.size() / 2];
  std::printf(
      "with the pipe full, verdicts lagged their events by %llu ms (median), %llu ms at most\n",
      static_cast<unsigned long long>(median),
      static_cast<unsigned long long>(lags_with_the_pipe_full.back()));
  EXPECT_LE(median, TYPICAL_LAG_MS);

  // Read again while the watcher lives, then stop it with most lines still to come.
  std::vector<std::string> lines;
  for (int i = 0; i <= LINES_READ_BEFORE_QUIT; ++i) {
    const auto line = child.read_line(PATIENCE);
    ASSERT_TRUE(line) << "line " << i;
    lines.push_back(*line);
  }
  child.write_stdin("quit\n");
  // Unread for a while: a watcher that ended without writing its queued lines would be gone now.
  std::this_thread::sleep_for(QUIT_UNREAD);
  const Outcome outcome = child.finish(PATIENCE);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(outcome.out.ends_with("\n")) << "a line was cut short";
  std::istringstream rest(outcome.out);
  for (std::string line; std::getline(rest, line);) lines.push_back(line);

  ASSERT_EQ(lines.size(), size_t(DOUBLES) + 1);
  EXPECT_EQ(lines[0], READY_LINE);
  for (int i = 0; i < DOUBLES; ++i) {
    ASSERT_EQ(lines[size_t(i) + 1], LINES[i % 2]) << "line " << i + 1;
  }
  const auto report = nlohmann::json::parse(read_file(dir.file("report.json")));
  EXPECT_TRUE(released_everything(report));
}

}  // namespace
}  // namespace kivo_test
