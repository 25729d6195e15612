// The decision trace (KIVO_TRACE): what it says beside the simulated desktop's own event log of
// the same run, what it keeps to itself, and that a trace that cannot be written changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using Lines = std::vector<std::string>;

const std::string INVOKE = R"({"event":"invoke"})";

std::vector<LogLine> parse_trace(const std::string& bytes) {
  std::vector<LogLine> lines;
  std::istringstream text(bytes);
  std::string line;
  while (std::getline(text, line)) {
    const size_t blank = line.find(' ');
    EXPECT_NE(blank, std::string::npos) << line;
    if (blank == std::string::npos) continue;
    lines.push_back({std::stoull(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return lines;
}

bool starts_with_any(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// The keys the gestures act on in the story below: K there always comes with Control, Space
// alone, and the picker's digit and Escape only while it is shown.
bool shown_key(const std::string& code) {
  static const std::set<std::string> shown = {"40", "49", "18", "19", "20", "21",
                                              "23", "22", "26", "28", "25", "53"};
  return shown.contains(code);
}

// What the trace must write for a line of the simulation's log: the same, but a key that is not
// shown is "other" with no code, flags or repeat mark, and a post ahead of the taps says who made
// it (here only the timer does).
std::string as_traced(const std::string& logged) {
  std::istringstream words(logged);
  std::string verb, direction, code;
  words >> verb >> direction >> code;
  if (direction != "keydown" && direction != "keyup") return logged;
  std::string rest;
  std::getline(words, rest);
  const bool tagged = rest.find(TAG) != std::string::npos;
  std::string traced = verb + " " + direction + " ";
  traced += shown_key(code) ? code + rest : "other" + (tagged ? TAG : std::string());
  if (verb == "post") traced += " by=timer";
  return traced;
}

struct Split {
  std::vector<LogLine> user;     // the verdicts on the user's events, and the tap's changes
  std::vector<LogLine> posted;   // posts, at the tap or ahead of it
  std::vector<LogLine> returns;  // tagged events back through the tap
  std::vector<LogLine> rest;     // what only the trace has
};

// Each group comes from one thread, in its order; between groups, two threads race.
Split split(const std::vector<LogLine>& log) {
  Split s;
  for (const LogLine& line : log) {
    if (starts_with_any(line.what, {"post ", "tap-post "})) {
      s.posted.push_back(line);
    } else if (starts_with_any(line.what, {"pass ", "swallow ", "repost "}) &&
               line.what.find(TAG) != std::string::npos) {
      s.returns.push_back(line);
    } else if (starts_with_any(line.what,
                               {"pass ", "swallow ", "repost ", "disabled", "enabled"})) {
      s.user.push_back(line);
    } else {
      s.rest.push_back(line);
    }
  }
  return s;
}

Lines traced(const std::vector<LogLine>& log) {
  Lines lines;
  for (const LogLine& line : log) lines.push_back(as_traced(line.what));
  return lines;
}

TEST(WatcherTrace, TellsTheStoryOfTheEventLogInItsOwnWordsAndOnTheSameClock) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  // Times of the user's events in the script, in the order the log shows them.
  const std::vector<uint64_t> script_ms = {1000, 1060, 1180, 1240, 1500, 1520, 1560, 1700,
                                           1760, 1800, 1850, 2000, 2100, 2700, 2900, 2960,
                                           3600, 3600, 3700, 4500, 4550, 4600, 4650};
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK", "--modes=hold:Space"},
                   .script = "@1000 keydown 40 flags=0x40000\n"  // a double press: invoke
                             "@1060 keyup 40 flags=0x40000\n"
                             "@1180 keydown 40 flags=0x40000\n"
                             "@1240 keyup 40 flags=0x40000\n"
                             "@1500 keydown 0 flags=0x20000\n"  // Shift+A, repeating
                             "@1520 keydown 0 flags=0x20000 repeat\n"
                             "@1560 keyup 0 flags=0x20000\n"
                             "@1700 keydown 40 flags=0x40000\n"  // a tap J gives back
                             "@1760 keyup 40 flags=0x40000\n"
                             "@1800 keydown 38\n"
                             "@1850 keyup 38\n"
                             "@2000 keydown 49\n"  // a hold of Space: modes
                             "@2100 keydown 49 repeat\n"
                             "@2700 keyup 49\n"
                             "@2900 keydown 40 flags=0x40000\n"  // a tap the timer gives back
                             "@2960 keyup 40 flags=0x40000\n"
                             "@3600 tap-disabled timeout\n"
                             "@3700 mousedown left\n"
                             "@4500 keydown 18\n"  // the picker's digit 1, and Escape
                             "@4550 keyup 18\n"
                             "@4600 keydown 53\n"
                             "@4650 keyup 53\n",
                   .env = {{"KIVO_TRACE", path}}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  watcher.control("picker:on\n");
  ASSERT_TRUE(watcher.wait_for_happening("swallow keyup 53 flags=0x0"));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");

  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const std::vector<LogLine> trace = parse_trace(read_file(path));
  std::vector<LogLine> log = watcher.log();
  // After the stop the tap is out of the path: what goes on then is no decision of the watcher.
  while (!log.empty() && log.back().what != "disabled program") log.pop_back();
  Split in_trace = split(trace);
  const Split in_log = split(log);

  // The first enabling, before the loop ran, is the trace's only tap change the log leaves out.
  ASSERT_FALSE(in_trace.user.empty());
  EXPECT_EQ(in_trace.user.front().what, "enabled");
  const uint64_t enabled_ms = in_trace.user.front().ms;
  in_trace.user.erase(in_trace.user.begin());
  EXPECT_EQ(happenings(in_trace.user), traced(in_log.user));
  EXPECT_EQ(happenings(in_trace.posted), traced(in_log.posted));
  EXPECT_EQ(happenings(in_trace.returns), traced(in_log.returns));
  EXPECT_EQ(
      happenings(in_trace.rest),
      (Lines{"gesture invoke double 40 flags=0x40000", "gesture modes hold 49 flags=0x0",
             "event ready", "control picker:on", "event invoke", "event cancel", "event cancel",
             "event cancel", "hold 49 flags=0x0", "event modes", "give-back 40 flags=0x40000",
             "event pointer", "event select 1", "event cancel", "control quit"}))
      << "Shift+A, its repeat and J each cancel the picker; the hold's own line comes first";

  // The clocks: a key is decided no earlier than the script has it come, and the trace's
  // clock starts no later than the log's and no earlier than the tap was enabled before it.
  ASSERT_EQ(in_log.user.size(), script_ms.size() + 1);  // and "disabled program"
  for (size_t i = 0; i < script_ms.size(); ++i) {
    EXPECT_GE(in_trace.user[i].ms + 1, script_ms[i]) << in_trace.user[i].what;
    EXPECT_LE(in_trace.user[i].ms, in_log.user[i].ms + enabled_ms + 1) << in_trace.user[i].what;
  }
  for (size_t i = 1; i < trace.size(); ++i) EXPECT_LE(trace[i - 1].ms, trace[i].ms);
}

TEST(WatcherTrace, ATraceThatCannotBeWrittenLeavesTheWatcherAsItIs) {
  TempDir dir;
  write_file(dir.file("kept.txt"), "kept\n");
  ASSERT_EQ(::symlink(dir.file("kept.txt").c_str(), dir.file("link.log").c_str()), 0);
  ASSERT_EQ(::link(dir.file("kept.txt").c_str(), dir.file("hardlink.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("unread.fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {
      {"a folder that does not exist", dir.file("none/trace.log")},
      {"a folder", dir.path()},
      {"a device that is always full", "/dev/full"},
      {"a symbolic link, which is not followed", dir.file("link.log")},
      {"a hard link to another file", dir.file("hardlink.log")},
      {"a FIFO that nobody reads", dir.file("unread.fifo")},
  };
  // Only the superuser can give a file away.
  if (::geteuid() == 0) {
    write_file(dir.file("theirs.log"), "theirs\n");
    ASSERT_EQ(::chown(dir.file("theirs.log").c_str(), 12345, 12345), 0);
    cases.push_back({"another user's file", dir.file("theirs.log")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                     .script = "@1000 keydown 40 flags=0x40000\n"
                               "@1060 keyup 40 flags=0x40000\n"
                               "@1180 keydown 40 flags=0x40000\n"
                               "@1240 keyup 40 flags=0x40000\n"
                               "@1400 keydown 38\n",
                     .env = {{"KIVO_TRACE", c.path}}});
    EXPECT_EQ(watcher.read_line(), READY_LINE);
    EXPECT_EQ(watcher.read_line(), INVOKE);
    EXPECT_TRUE(watcher.wait_for_happening("pass keydown 38 flags=0x0"));
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(released_everything(outcome.report));
  }
  EXPECT_EQ(read_file(dir.file("kept.txt")), "kept\n");
  if (::geteuid() == 0) {
    EXPECT_EQ(read_file(dir.file("theirs.log")), "theirs\n");
  }
}

// A reader that stops reading a FIFO leaves the watcher's last write waiting, and the watcher
// gives up on it at the stop: what the reader finds then still ends with a whole line.
TEST(WatcherTrace, AFifoNoLongerReadEndsWithAWholeLineAtTheStop) {
  TempDir dir;
  const std::string path = dir.file("trace.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
#if defined(F_SETPIPE_SZ)
  // The smallest pipe, so that the trace soon fills it.
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
#endif
  // Far more than any pipe holds.
  constexpr size_t KEYS = 2000;
  std::string script;
  for (size_t i = 0; i < KEYS; ++i) script += "@0 keydown 0\n@0 keyup 0\n";
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = once_the_tap_is_on(script),
                   .env = {{"KIVO_TRACE", path}}});
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  EXPECT_TRUE(watcher.wait_for_log_lines(2 * KEYS));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);

  std::string bytes;
  char chunk[4096];
  ssize_t count = 0;
  while ((count = ::read(reader, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<size_t>(count));
  }
  ::close(reader);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n') << "the trace ends in a cut line: ..."
                                << bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 40));
  EXPECT_FALSE(parse_trace(bytes).empty());
}

TEST(WatcherTrace, AnExistingFileIsAppendedToOnALineOfItsOwnAndMadePrivate) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  write_file(path, "earlier");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = "@1000 keydown 38\n",
                   .env = {{"KIVO_TRACE", path}}});
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  EXPECT_TRUE(watcher.wait_for_happening("pass keydown 38 flags=0x0"));
  EXPECT_EQ(watcher.finish().status, 0);
  const std::string bytes = read_file(path);
  EXPECT_TRUE(bytes.starts_with("earlier\n0 gesture invoke double 40 flags=0x40000\n")) << bytes;
  EXPECT_NE(bytes.find(" pass keydown other\n"), std::string::npos) << bytes;
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// What a user types that is no gesture is no business of the trace: a plain k, Command+K and the
// digits of a PIN are "other" when the gesture is Control+K and no picker is shown.
TEST(WatcherTrace, NamesOnlyTheKeysTheGesturesActOn) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = once_the_tap_is_on("@0 keydown 40\n"
                                                "@20 keyup 40\n"
                                                "@100 keydown 40 flags=0x100000\n"
                                                "@120 keyup 40 flags=0x100000\n"
                                                "@200 keydown 18\n"
                                                "@220 keyup 18\n"
                                                "@300 keydown 25\n"
                                                "@310 keydown 25 repeat\n"
                                                "@320 keyup 25\n"
                                                "@400 keydown 53\n"
                                                "@420 keyup 53\n"
                                                // Control goes up before K: still the chord.
                                                "@500 keydown 40 flags=0x40000\n"
                                                "@550 keyup 40\n"),
                   .env = {{"KIVO_TRACE", path}}});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  // The tap the timer gives back, come back through the tap.
  ASSERT_TRUE(watcher.wait_for_happening("pass keyup 40 flags=0x40000" + TAG));
  EXPECT_EQ(watcher.finish().status, 0);
  Lines keys;
  for (const LogLine& line : parse_trace(read_file(path))) {
    if (line.what.find(" keydown ") != std::string::npos ||
        line.what.find(" keyup ") != std::string::npos) {
      keys.push_back(line.what);
    }
  }
  EXPECT_EQ(
      settled_order(keys),
      (Lines{"pass keydown other", "pass keyup other", "pass keydown other", "pass keyup other",
             "pass keydown other", "pass keyup other", "pass keydown other", "pass keydown other",
             "pass keyup other", "pass keydown other", "pass keyup other",
             "swallow keydown 40 flags=0x40000", "swallow keyup 40 flags=0x0",
             "post keydown 40 flags=0x40000" + TAG + " by=timer",
             "post keyup 40 flags=0x40000" + TAG + " by=timer",
             "pass keydown 40 flags=0x40000" + TAG, "pass keyup 40 flags=0x40000" + TAG}));
}

// A full disk (here a limit on the size of the files the watcher writes) as the trace starts:
// what it took of a line is cut off again, the file ends as it was, and the watcher goes on.
TEST(WatcherTrace, AFullDiskLeavesTheTraceWholeAndTheWatcherAsItIs) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  std::string earlier;
  for (int i = 0; i < 780; ++i) earlier += "1 pass keydown other\n";
  write_file(path, earlier);
  // Room for part of the first line only; the simulation's own files are far smaller.
  const uint64_t limit = earlier.size() + 20;
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"},
                   .script = once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                                                "@60 keyup 40 flags=0x40000\n"
                                                "@180 keydown 40 flags=0x40000\n"
                                                "@240 keyup 40 flags=0x40000\n"
                                                "@400 keydown 38\n"),
                   .env = {{"KIVO_TRACE", path}},
                   .setup = {.file_size_limit = limit}});
  EXPECT_EQ(watcher.read_line(), READY_LINE);
  EXPECT_EQ(watcher.read_line(), INVOKE);
  EXPECT_TRUE(watcher.wait_for_happening("pass keydown 38 flags=0x0"));
  const Outcome outcome = watcher.finish();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(released_everything(outcome.report));
  EXPECT_EQ(read_file(path), earlier);
}

}  // namespace
}  // namespace kivo_test
