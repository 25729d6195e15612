// A flood: well over a hundred thousand input events of every kind (keys of the configured
// chords and others, repeats, picker digits, Escape, clicks, the watcher's own keystrokes,
// keystrokes another program marked, the tap being switched off by the system) at once, while
// the parent switches the picker on and off at random. The watcher must see every event, end on
// "quit" with status 0, write only whole event lines of the specified shapes and release
// everything it made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace kivo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One burst due at once, its rate measured, then smaller bursts a quiet moment apart.
constexpr int FIRST_BURST = 100'000;
constexpr int LATER_BURSTS = 10;
constexpr int LATER_BURST = 2'000;
// Longer than a hold takes to fire and a held-back tap to come back.
constexpr int QUIET_MS = 700;
constexpr uint64_t SEED = 20261216;
constexpr const char* SELF_TAG = "0x6b69766f";
// Key-downs that another program marked, found in the log once every event before them has
// been delivered: the end of the first burst, and the end of the flood.
const std::string FIRST_BURST_END = "keydown 37 flags=0x0 tag=0xb0257";
const std::string SENTINEL = "keydown 37 flags=0x0 tag=0xf100d";
// Sanitizer builds are many times slower; the wait ends as soon as the sentinel is seen.
constexpr auto FLOOD_PATIENCE = std::chrono::seconds(240);

const std::string READY_LINE = R"({"event":"ready","protocol":1,"editorHistory":false})";

struct Key {
  int code;
  const char* flags;
};

// Control+K and Shift+J are configured; Space, the digits 1 to 4, Escape and L are not.
const Key KEYS[] = {{40, "0x40000"}, {40, "0x0"}, {38, "0x20000"}, {38, "0x0"},
                    {49, "0x0"},     {18, "0x0"}, {19, "0x0"},     {20, "0x0"},
                    {21, "0x0"},     {53, "0x0"}, {37, "0x0"},     {40, "0x60000"}};

// One random event of the flood.
std::string random_event(std::mt19937_64& random) {
  const Key& key = KEYS[random() % std::size(KEYS)];
  std::ostringstream event;
  switch (random() % 16) {
    case 0:
      event << "mousedown " << (const char*[]){"left", "right", "other"}[random() % 3];
      break;
    case 1:
      event << "tap-disabled " << (random() % 2 ? "timeout" : "user");
      break;
    case 2:
      event << "keydown " << key.code << " flags=" << key.flags << " tag=" << SELF_TAG;
      break;
    case 3:
      event << "keyup " << key.code << " flags=" << key.flags << " tag=" << SELF_TAG;
      break;
    case 4:
      event << "keydown " << key.code << " flags=" << key.flags << " tag=0x1234";
      break;
    case 5:
    case 6:
      event << "keydown " << key.code << " flags=" << key.flags << " repeat";
      break;
    case 7:
    case 8:
    case 9:
    case 10:
      event << "keydown " << key.code << " flags=" << key.flags;
      break;
    default:
      event << "keyup " << key.code << " flags=" << key.flags;
  }
  return event.str();
}

// The later bursts end with a tap of Control+K or a press of Shift+J, so that in the quiet the
// timer thread gives a keystroke back or fires a hold while the parent's control lines keep
// coming (when the run keeps pace with the bursts; slow sanitizer builds run them together).
std::string flood_script(std::mt19937_64& random) {
  std::ostringstream script;
  for (int i = 0; i < FIRST_BURST; ++i) script << "@0 " << random_event(random) << "\n";
  script << "@0 " << FIRST_BURST_END << "\n";
  for (int burst = 1; burst <= LATER_BURSTS; ++burst) {
    const std::string at = "@" + std::to_string(burst * QUIET_MS) + " ";
    for (int i = 0; i < LATER_BURST; ++i) script << at << random_event(random) << "\n";
    if (burst % 2 == 0) {
      script << at << "keydown 40 flags=0x40000\n" << at << "keyup 40 flags=0x40000\n";
    } else {
      script << at << "keyup 38 flags=0x20000\n" << at << "keydown 38 flags=0x20000\n";
    }
  }
  script << "@" << (LATER_BURSTS + 1) * QUIET_MS << " " << SENTINEL << "\n";
  return script.str();
}

// Control lines at random: mostly the picker's two, some that must be ignored.
std::string control_line(std::mt19937_64& random) {
  const char* const LINES[] = {"picker:on\n", "picker:off\n", "  picker:on \r\n", "\tpicker:off\n",
                               "Quit\n",      "\n",           "picker:maybe\n",   "quit now\n"};
  const size_t pick = random() % 8;
  return LINES[pick < 4 ? pick : random() % std::size(LINES)];
}

// Reads a growing file from where the last call stopped.
class Tail {
 public:
  explicit Tail(std::string path) : path_(std::move(path)) {}
  // The first whole line holding `text` after the lines searched before, if any.
  std::optional<std::string> find(const std::string& text) {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string more((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    pending_ += more;
    offset_ += more.size();
    const size_t whole = pending_.rfind('\n');
    if (whole == std::string::npos) return std::nullopt;
    const size_t at = pending_.find(text);
    if (at > whole) {
      pending_.erase(0, whole + 1);
      return std::nullopt;
    }
    // Later lines stay for the next search.
    const size_t begin = pending_.rfind('\n', at);
    const size_t start = begin == std::string::npos ? 0 : begin + 1;
    const size_t end = pending_.find('\n', at);
    std::string found = pending_.substr(start, end - start);
    pending_.erase(0, end + 1);
    return found;
  }

 private:
  std::string path_;
  size_t offset_ = 0;
  std::string pending_;
};

bool specified_event_line(const std::string& line) {
  static const std::regex SHAPES(
      R"re(\{"event":"(invoke|modes|cancel|pointer)"\}|\{"event":"select","number":[1-9]\})re");
  return std::regex_match(line, SHAPES);
}

TEST(WatcherFlood, EveryEventIsSeenAndOnlyWholeSpecifiedLinesAreWritten) {
  std::mt19937_64 random(SEED);
  TempDir dir;
  write_file(dir.file("input.txt"), flood_script(random));
  Child child({"watch-shortcut", "--invoke=double:Control+KeyK", "--modes=hold:Shift+KeyJ"},
              {{"KIVO_SIM_INPUT", dir.file("input.txt")},
               {"KIVO_SIM_EVENTS", dir.file("events.log")},
               {"KIVO_SIM_REPORT", dir.file("report.json")}});
  ASSERT_EQ(child.read_line(FLOOD_PATIENCE), READY_LINE);
  const auto started = steady_clock::now();

  // The parent keeps writing control lines until the log shows the last event delivered.
  Tail log(dir.file("events.log"));
  int control_lines = 0;
  std::optional<std::string> first_burst_end, last;
  while (!last && steady_clock::now() - started < FLOOD_PATIENCE) {
    for (int i = 0; i < 8; ++i, ++control_lines) child.write_stdin(control_line(random));
    std::this_thread::sleep_for(milliseconds(5));
    const auto found_first = first_burst_end ? std::nullopt : log.find(FIRST_BURST_END);
    if (found_first) first_burst_end = found_first;
    if (first_burst_end) last = log.find(SENTINEL);
  }
  ASSERT_TRUE(last) << "the last event was not delivered in time";
  // The log's times count from the start of the run loop, when the first burst was due.
  const double first_burst_seconds = std::stod(*first_burst_end) / 1000;
  std::printf("first burst: %d events in %.3f s, %.0f events/s; %d control lines in all\n",
              FIRST_BURST + 1, first_burst_seconds, (FIRST_BURST + 1) / first_burst_seconds,
              control_lines);

  child.write_stdin("quit\n");
  Outcome outcome = child.finish(std::chrono::duration_cast<milliseconds>(FLOOD_PATIENCE));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  ASSERT_TRUE(outcome.out.empty() || outcome.out.back() == '\n') << "a line was cut short";
  std::istringstream lines(outcome.out);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    if (!specified_event_line(line)) ADD_FAILURE() << "unspecified line: " << line;
    ++count;
  }
  // Repeats and digits under the picker make events; a flood without any means nothing was seen.
  EXPECT_GT(count, 0u);
  const auto report = nlohmann::json::parse(read_file(dir.file("report.json")));
  EXPECT_TRUE(released_everything(report));
}

}  // namespace
}  // namespace kivo_test
