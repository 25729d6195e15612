// The watcher's permission and the keyboard's state under every answer the simulated desktop
// gives where macOS's is unknown: whether AXIsProcessTrusted follows the permission or keeps its
// first answer, whether a change is announced, whether an active tap needs Input Monitoring too;
// and keys that come from another source than the keyboard's HID system.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

const std::string TAG = " tag=0x6b69766f";
const std::string WITHDRAWN = "Accessibility permission was withdrawn\n";
constexpr uint64_t SHIFT_MS = FIRST_KEYS_AFTER.count();

struct Answer {
  bool stale;      // AXIsProcessTrusted keeps its first answer
  bool announced;  // a change of the permission posts the notification
  bool active_tap_needs_input_monitoring;
  std::string name() const {
    return std::string(stale ? "a stale answer" : "an answer that follows") +
           (announced ? ", announced" : ", not announced") +
           (active_tap_needs_input_monitoring ? ", an active tap needs Input Monitoring"
                                              : ", an active tap needs Accessibility alone");
  }
  json scenario() const {
    return {{"system",
             {{"trustAnswer", stale ? "stale" : "follows"},
              {"accessibilityNotification", announced},
              {"activeTapNeedsInputMonitoring", active_tap_needs_input_monitoring}}}};
  }
};

std::vector<Answer> every_answer() {
  std::vector<Answer> answers;
  for (const bool stale : {false, true}) {
    for (const bool announced : {false, true}) {
      for (const bool needs : {false, true}) answers.push_back({stale, announced, needs});
    }
  }
  return answers;
}

size_t count(const Lines& lines, const std::string& what) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), what));
}

std::optional<LogLine> find(const std::vector<LogLine>& log, const std::string& what) {
  for (const LogLine& line : log) {
    if (line.what == what) return line;
  }
  return std::nullopt;
}

// One watcher with its decision trace; several run side by side, each in real time.
struct Watched {
  std::string name;
  TempDir dir;
  std::unique_ptr<Watcher> watcher;
};

std::unique_ptr<Watched> start(const std::string& name, const std::vector<std::string>& gestures,
                               const std::string& script, const json& scenario) {
  auto run = std::make_unique<Watched>();
  run->name = name;
  run->watcher = std::make_unique<Watcher>(
      Watcher::Options{.gestures = gestures,
                       .scenario = scenario,
                       .script = script,
                       .env = {{"KIVO_TRACE", run->dir.file("trace.log")}}});
  return run;
}

// A watcher that ended by itself: its outcome, its log, and when it took its tap out (read from
// its decision trace, on the log's clock).
struct Ended {
  Outcome outcome;
  std::vector<LogLine> log;
  std::optional<uint64_t> left_ms;
};

Ended wait_until_it_ends(Watched& run) {
  EXPECT_EQ(run.watcher->read_line(), READY_LINE);
  // Standard input stays open: the watcher must end by itself.
  EXPECT_TRUE(run.watcher->wait_for_exit());
  Ended ended;
  ended.outcome = run.watcher->finish("");
  ended.log = run.watcher->log();
  const std::string text = read_file(run.dir.file("trace.log"));
  if (const size_t at = text.find(" disabled program\n"); at != std::string::npos) {
    const size_t line_feed = text.rfind('\n', at);
    const size_t from = line_feed == std::string::npos ? 0 : line_feed + 1;
    ended.left_ms = std::stoull(text.substr(from, at - from));
  }
  return ended;
}

// Withdrawn while the user types: however AXIsProcessTrusted answers, the window server's probe
// finds the permission gone, the tap is never turned on again, and the watcher leaves; the key
// reaches the application once.
TEST(WatcherPermission, AWithdrawalWhileTypingEndsTheWatcherUnderEveryAnswer) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const Answer& answer : every_answer()) {
    // Late enough that the readings planned at the start are over.
    runs.push_back(start(answer.name(), {"--invoke=double:Control+KeyK"},
                         once_the_tap_is_on("@2000 accessibility off\n"
                                            "@2100 keydown 0\n@2130 keyup 0\n"),
                         answer.scenario()));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->name);
    const Ended ended = wait_until_it_ends(*run);
    EXPECT_EQ(ended.outcome.status, 1);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_LT(*ended.left_ms, SHIFT_MS + 2000 + 3000);
    const Lines app = received(ended.log);
    EXPECT_EQ(count(app, "keydown 0 flags=0x0"), 1u);
    EXPECT_EQ(count(app, "keyup 0 flags=0x0"), 1u);
    EXPECT_FALSE(find(ended.log, "enabled")) << "the tap was turned on without its permission";
    EXPECT_TRUE(released_everything(ended.outcome.report));
  }
}

// Nobody types and nobody announces the change, and AXIsProcessTrusted says yes for good: the
// slow reading's probe still finds it.
TEST(WatcherPermission, AWithdrawalNobodyAnnouncesEndsTheWatcherThoughTheAnswerIsStale) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const bool needs : {false, true}) {
    const Answer answer{true, false, needs};
    runs.push_back(start(answer.name(), {"--invoke=double:Control+KeyK"},
                         "@2000 accessibility off\n", answer.scenario()));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run->name);
    const Ended ended = wait_until_it_ends(*run);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_LT(*ended.left_ms, 2000u + 7000);
  }
}

// From the first reading that says the permission may be gone the tap is off: the next key goes
// straight to the application instead of waiting at the tap until the watcher leaves, and a tap
// the system turned off meanwhile is not turned on again while the lagging answer still says yes.
TEST(WatcherPermission, AReadingThatSaysThePermissionMayBeGoneTurnsTheTapOffAtOnce) {
  const struct {
    std::string name, script;
    uint64_t key_ms;  // when the key comes, on the script's clock
  } cases[] = {
      // Just after the first reading that finds it gone (the start's at 1 s, or the
      // notification's), long before the one that confirms it.
      {"withdrawn", "@400 accessibility off\n@800 keydown 0\n@830 keyup 0\n", 800},
      {"withdrawn, and the tap turned off by the user a moment later",
       "@400 accessibility off\n@450 tap-disabled user\n@600 keydown 0\n@630 keyup 0\n", 600},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  std::vector<uint64_t> key_ms;
  for (const auto& c : cases) {
    for (const Answer& answer : every_answer()) {
      runs.push_back(start(c.name + ", " + answer.name(), {"--invoke=double:Control+KeyK"},
                           once_the_tap_is_on(c.script), answer.scenario()));
      key_ms.push_back(SHIFT_MS + c.key_ms);
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    const Ended ended = wait_until_it_ends(*runs[i]);
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    const std::optional<LogLine> key = find(ended.log, "pass keydown 0 flags=0x0");
    ASSERT_TRUE(key);
    // The log's clock starts a moment after the script's: a key that passes at once is logged
    // before its script time.
    EXPECT_LT(key->ms, key_ms[i] + 250) << "the key waited at a tap without its permission";
    EXPECT_EQ(count(received(ended.log), "keydown 0 flags=0x0"), 1u);
    EXPECT_FALSE(find(ended.log, "enabled")) << "the tap was turned on without its permission";
  }
}

// A release that went past the tap while the permission was away for a moment: the reading
// that says it may be gone and the next that says it holds show that something may have been
// missed, and an announced change does even when it fell between two readings. The keyboard is
// compared then, not at the slow reading seconds later, and the press is given back; the tap is
// on again for the next gesture.
TEST(WatcherPermission, AKeyUpLostInAFlickerIsMendedOnceThePermissionReadsBack) {
  const std::string DOUBLE_AT_3000 =
      "@3000 keydown 40 flags=0x40000\n@3050 keyup 40 flags=0x40000\n"
      "@3100 keydown 40 flags=0x40000\n@3150 keyup 40 flags=0x40000\n";
  const struct {
    std::string name, flicker;
    uint64_t back_ms;  // when the permission came back, on the script's clock
    bool announced_only;
  } cases[] = {
      {"at the start readings",
       "@100 accessibility off\n@200 keyup 40 flags=0x40000\n@350 accessibility on\n", 350, false},
      {"between two readings",
       "@2000 accessibility off\n@2050 keyup 40 flags=0x40000\n@2100 accessibility on\n", 2100,
       true},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  std::vector<uint64_t> bound_ms;
  for (const auto& c : cases) {
    for (const Answer& answer : every_answer()) {
      if (c.announced_only && !answer.announced) continue;
      runs.push_back(
          start(c.name + ", " + answer.name(), {"--invoke=double:Control+KeyK"},
                once_the_tap_is_on("@0 keydown 40 flags=0x40000\n" + c.flicker + DOUBLE_AT_3000),
                answer.scenario()));
      bound_ms.push_back(SHIFT_MS + c.back_ms + 1500);
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    Watcher& watcher = *runs[i]->watcher;
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    const std::optional<LogLine> given =
        watcher.wait_for_happening("post keydown 40 flags=0x40000" + TAG);
    ASSERT_TRUE(given);
    EXPECT_LT(given->ms, bound_ms[i]);
    EXPECT_EQ(watcher.read_line(), R"({"event":"invoke"})") << "the tap stayed off";
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(count(received(watcher.log()), "keydown 40 flags=0x40000" + TAG), 1u);
  }
}

// Where an active tap needs Accessibility alone, a watcher without Input Monitoring sees keys,
// and its probes, which ask what its key tap needs, find nothing missing: it stays until the
// permission it does need goes. Where it needs both, such a watcher cannot start.
TEST(WatcherPermission, WithoutInputMonitoringTheProbeAsksWhatTheKeyTapNeeds) {
  std::vector<std::unique_ptr<Watched>> runs;
  for (const bool needs : {false, true}) {
    json scenario = Answer{false, true, needs}.scenario();
    scenario["permissions"] = {{"accessibility", true}, {"inputMonitoring", false}};
    runs.push_back(start(
        needs ? "an active tap needs Input Monitoring" : "an active tap needs Accessibility alone",
        {"--invoke=double:Control+KeyK"},
        once_the_tap_is_on("@0 keydown 40 flags=0x40000\n"
                           "@50 keyup 40 flags=0x40000\n"
                           "@100 keydown 40 flags=0x40000\n"
                           "@150 keyup 40 flags=0x40000\n"
                           "@2500 accessibility off\n"),
        scenario));
  }
  {
    SCOPED_TRACE(runs[0]->name);
    const Ended ended = wait_until_it_ends(*runs[0]);
    EXPECT_EQ(ended.outcome.out, R"({"event":"invoke"})"
                                 "\n");
    EXPECT_EQ(ended.outcome.err, WITHDRAWN);
    ASSERT_TRUE(ended.left_ms);
    EXPECT_GT(*ended.left_ms, SHIFT_MS + 2500) << "left while the permission held";
  }
  SCOPED_TRACE(runs[1]->name);
  EXPECT_TRUE(runs[1]->watcher->wait_for_exit());
  const Outcome refused = runs[1]->watcher->finish("");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Input Monitoring permission is required\n");
  EXPECT_TRUE(released_everything(refused.report));
}

// The probes the watcher makes at its readings never hold the user's keys: typed all through
// them, every key reaches the application at once.
TEST(WatcherPermission, KeysTypedThroughTheReadingsNeverWait) {
  std::string script;
  for (uint64_t at = 0; at < 2000; at += 20) {
    script += "@" + std::to_string(at) + " keydown 0\n@" + std::to_string(at + 10) + " keyup 0\n";
  }
  Watcher watcher({.gestures = {"--invoke=double:Control+KeyK"}, .script = script});
  ASSERT_EQ(watcher.read_line(), READY_LINE);
  ASSERT_TRUE(watcher.wait_for_log([](const std::vector<LogLine>& log) {
    return count(received(log), "keyup 0 flags=0x0") == 100;
  }));
  const std::vector<LogLine> log = watcher.log();
  const Outcome outcome = watcher.finish();
  uint64_t nth = 0;
  for (const LogLine& line : log) {
    if (line.what != "pass keydown 0 flags=0x0") continue;
    // A key held at a probe would wait until the system gave up on it, a second later.
    EXPECT_LT(line.ms, nth * 20 + 500) << "key-down " << nth;
    ++nth;
  }
  EXPECT_EQ(nth, 100u);
  EXPECT_FALSE(find(log, "disabled timeout"));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(released_everything(outcome.report));
}

// A key counts as up only when both of the keyboard's tables say so: one from another source
// than the HID system (screen sharing, a remapping tap, the Accessibility Keyboard) never shows
// in the HID table, and its hold fires; its release hidden by Secure Input still shows in the
// session's, and ends the press.
TEST(WatcherPermission, AHoldFromAnotherSourceFiresAndItsUnseenReleaseEndsIt) {
  const struct {
    std::string name, script, last, out;
  } cases[] = {
      {"held", "@0 keydown 49 source=session\n@900 keyup 49 source=session\n", "pass keyup 49",
       R"({"event":"modes"})"
       "\n"},
      {"released under Secure Input",
       "@0 keydown 49 source=session\n@100 secure-input on\n@200 keyup 49 source=session\n"
       "@300 secure-input off\n@900 keydown 0\n",
       "pass keydown 0", ""},
  };
  std::vector<std::unique_ptr<Watched>> runs;
  for (const auto& c : cases) {
    runs.push_back(
        start(c.name, {"--modes=hold:Space"}, once_the_tap_is_on(c.script), json::object()));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i]->name);
    Watcher& watcher = *runs[i]->watcher;
    ASSERT_EQ(watcher.read_line(), READY_LINE);
    const std::string& last = cases[i].last;
    ASSERT_TRUE(watcher.wait_for_log([&last](const std::vector<LogLine>& log) {
      return std::any_of(log.begin(), log.end(),
                         [&last](const LogLine& line) { return line.what.starts_with(last); });
    }));
    const Outcome outcome = watcher.finish();
    EXPECT_EQ(outcome.out, cases[i].out);
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace
}  // namespace kivo_test
