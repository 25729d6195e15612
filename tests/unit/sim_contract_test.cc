// The simulated desktop against its own contract, through the platform functions alone: each
// `system` switch and each line of the input script has the effect the contract gives it. A
// wrong model would let a wrong watcher pass, so nothing of the watcher runs here.
//
// The input stream lives once per process, so each test that uses it runs its body again in a
// child process of this binary, on a scenario and an input script of its own; the child notes
// what its callbacks saw in a file, and the parent reads that and the event log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/scenario.h"
#include "tests/support/sim_accounting.h"

extern char** environ;

namespace kivo_test {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* CHILD = "KIVO_SIM_CONTRACT_CHILD";
constexpr const char* NOTES = "KIVO_SIM_CONTRACT_NOTES";
constexpr CGEventMask KEYS =
    (CGEventMask{1} << kCGEventKeyDown) | (CGEventMask{1} << kCGEventKeyUp);
constexpr CGEventMask CLICKS = CGEventMask{1} << kCGEventLeftMouseDown;

bool in_child() { return std::getenv(CHILD) != nullptr; }

// Child: one line for the parent.
void note(const std::string& line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::ofstream(std::getenv(NOTES), std::ios::app) << line << "\n";
}

struct ChildRun {
  int status = -1;
  Lines notes;
  Lines log;  // the event log's happenings but the child's disabling, without their times
  std::vector<uint64_t> log_ms;
  json report;
};

Lines lines_of(const std::string& path) {
  Lines lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Runs the current test again in a child, with the scenario and the input script.
ChildRun run_child(const json& scenario, const std::string& script = "",
                   const std::string& extra_env = "") {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  char folder_template[] = "/tmp/kivo-sim-contract-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string desktop = folder + "/desktop.json", input = folder + "/input",
                    events = folder + "/events", report = folder + "/report.json",
                    notes = folder + "/notes";
  std::ofstream(desktop) << scenario.dump();
  std::ofstream(input) << script;
  std::vector<std::string> env = {std::string(CHILD) + "=1",     std::string(NOTES) + "=" + notes,
                                  "KIVO_SIM_DESKTOP=" + desktop, "KIVO_SIM_INPUT=" + input,
                                  "KIVO_SIM_EVENTS=" + events,   "KIVO_SIM_REPORT=" + report};
  if (!extra_env.empty()) env.push_back(extra_env);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string(*variable).starts_with("KIVO_SIM")) env.emplace_back(*variable);
  }
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                             nullptr};
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);
  ChildRun run;
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.notes = lines_of(notes);
  for (const std::string& line : lines_of(events)) {
    const size_t space = line.find(' ');
    // The child's own taking out of its taps, which no test here is about.
    if (line.substr(space + 1) == "disabled program") continue;
    run.log_ms.push_back(std::stoull(line.substr(0, space)));
    run.log.push_back(line.substr(space + 1));
  }
  std::ifstream report_file(report);
  if (report_file) run.report = json::parse(report_file, nullptr, false);
  std::filesystem::remove_all(folder);
  return run;
}

// The child's run is clean: its checks passed and it released everything it made.
void expect_clean(const ChildRun& run) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.report.value("liveObjects", -1), 0);
  EXPECT_EQ(run.report.value("overReleases", -1), 0);
}

std::string type_name(CGEventType type) {
  switch (type) {
    case kCGEventKeyDown:
      return "keydown";
    case kCGEventKeyUp:
      return "keyup";
    case kCGEventLeftMouseDown:
      return "mousedown";
    case kCGEventTapDisabledByTimeout:
      return "disabled timeout";
    case kCGEventTapDisabledByUserInput:
      return "disabled user";
    default:
      return std::to_string(type);
  }
}

// A callback that notes what it saw, as "<tap> <type> <field 41>", and lets the event pass, or
// swallows it when the tap's name starts with "swallow"; one named "slow" takes 200 ms first.
CGEventRef noting_callback(CGEventTapProxy, CGEventType type, CGEventRef event, void* name) {
  if (std::string(static_cast<const char*>(name)) == "slow") {
    std::this_thread::sleep_for(milliseconds(200));
  }
  std::string line = static_cast<const char*>(name) + std::string(" ") + type_name(type);
  if (event != nullptr) {
    line += " " + std::to_string(CGEventGetIntegerValueField(event, kCGEventSourceUnixProcessID));
  }
  note(line);
  return std::string(static_cast<const char*>(name)).starts_with("swallow") ? nullptr : event;
}

// A tap of the child, in the main run loop; released (after being taken out) by its owner.
struct ChildTap {
  CFMachPortRef port = nullptr;
  CFRunLoopSourceRef source = nullptr;

  ChildTap(CGEventTapOptions options, CGEventMask mask, const char* name) {
    port = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options, mask,
                            noting_callback, const_cast<char*>(name));
    if (port == nullptr) return;
    source = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
  }
  ~ChildTap() {
    if (port == nullptr) return;
    CGEventTapEnable(port, false);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    CFMachPortInvalidate(port);
    CFRelease(source);
    CFRelease(port);
  }
  ChildTap(const ChildTap&) = delete;
  ChildTap& operator=(const ChildTap&) = delete;
};

// Runs the main run loop for about `ms` milliseconds.
void run_loop_for(int ms) {
  const CFRunLoopRef loop = CFRunLoopGetCurrent();
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(ms));
    // A stop while the loop is not running is lost: repeated until the loop has returned.
    while (!done.load()) {
      CFRunLoopStop(loop);
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  CFRunLoopRun();
  done.store(true);
  stopper.join();
}

// ---- The scenario's `system` member ------------------------------------------------------

TEST(SimContract, EachSystemSwitchIsReadIntoItsOwnAnswer) {
  const struct {
    json system;
    bool stamps, notification, stale, needs_input_monitoring, suppresses;
  } cases[] = {
      {json::object(), true, true, false, true, false},
      {{{"stampsPosterPid", false}}, false, true, false, true, false},
      {{{"accessibilityNotification", false}}, true, false, false, true, false},
      {{{"trustAnswer", "stale"}}, true, true, true, true, false},
      {{{"trustAnswer", "follows"}}, true, true, false, true, false},
      {{{"activeTapNeedsInputMonitoring", false}}, true, true, false, false, false},
      {{{"suppressesLocalEvents", true}}, true, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system.dump());
    auto parsed = kivo_sim::parse_scenario(json{{"system", c.system}}.dump());
    ASSERT_TRUE(std::holds_alternative<kivo_sim::Scenario>(parsed));
    const kivo_sim::Desktop& desktop = std::get<kivo_sim::Scenario>(parsed).desktop;
    EXPECT_EQ(desktop.stamps_poster_pid, c.stamps);
    EXPECT_EQ(desktop.accessibility_notification, c.notification);
    EXPECT_EQ(desktop.trust_answer_stale, c.stale);
    EXPECT_EQ(desktop.active_tap_needs_input_monitoring, c.needs_input_monitoring);
    EXPECT_EQ(desktop.suppresses_local_events, c.suppresses);
  }
  for (const json& wrong :
       {json{{"trustAnswer", "late"}}, json{{"trustAnswer", false}},
        json{{"suppressesLocalEvents", "yes"}}, json{{"stampsPosterPids", true}}}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(
        kivo_sim::parse_scenario(json{{"system", wrong}}.dump())))
        << wrong.dump();
  }
}

// ---- What a permission lets a tap see ----------------------------------------------------

TEST(SimContract, ATapLosesTheKeyBitsItsProcessMayNotSeeAndIsNullOnlyWhenNothingIsLeft) {
  const struct {
    bool accessibility, input_monitoring, needs_input_monitoring;
    bool active_keys, listening_keys;  // whether a tap for keys alone is made
  } cases[] = {
      {true, true, true, true, true},    {true, false, true, false, false},
      {true, false, false, true, false}, {false, true, true, false, true},
      {false, true, false, false, true}, {false, false, false, false, false},
  };
  if (in_child()) {
    for (const auto& c : cases) {
      const json scenario = {
          {"permissions",
           {{"accessibility", c.accessibility}, {"inputMonitoring", c.input_monitoring}}},
          {"system", {{"activeTapNeedsInputMonitoring", c.needs_input_monitoring}}}};
      ASSERT_TRUE(load_scenario(scenario.dump()));
      std::string line;
      for (const CGEventTapOptions options :
           {kCGEventTapOptionDefault, kCGEventTapOptionListenOnly}) {
        for (const CGEventMask mask : {KEYS, KEYS | CLICKS, CGEventMask{0}}) {
          const CFMachPortRef tap =
              CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, options, mask,
                               noting_callback, const_cast<char*>("table"));
          line += tap == nullptr ? "0" : "1";
          if (tap != nullptr) {
            CFMachPortInvalidate(tap);
            CFRelease(tap);
          }
        }
        line += " ";
      }
      note(line);
    }
    return;
  }
  const ChildRun run = run_child(json::object());
  expect_clean(run);
  ASSERT_EQ(run.notes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Keys alone, keys and clicks (never null: the clicks are left), nothing (always null).
    const std::string expected =
        std::string(c.active_keys ? "1" : "0") + "10 " + (c.listening_keys ? "1" : "0") + "10 ";
    EXPECT_EQ(run.notes[i], expected) << "case " << i;
  }
}

// Without Accessibility an active tap made for keys and clicks sees only the clicks; the keys
// go straight on.
TEST(SimContract, ATapWithoutKeyAccessSeesOnlyItsClicks) {
  if (in_child()) {
    const ChildTap tap(kCGEventTapOptionDefault, KEYS | CLICKS, "active");
    ASSERT_NE(tap.port, nullptr);
    run_loop_for(300);
    return;
  }
  const ChildRun run = run_child({{"permissions", {{"inputMonitoring", false}}}},
                                 "@0 keydown 4\n@10 mousedown left\n");
  expect_clean(run);
  EXPECT_EQ(run.notes, (Lines{"active mousedown 0"}));
  EXPECT_EQ(run.log, (Lines{"pass keydown 4 flags=0x0", "pass mousedown left"}));
}

// ---- Listen-only and several taps ---------------------------------------------------------

// A listen-only tap holds nothing: its callback hears each event after it went on, its verdict
// changes nothing, and however long it takes, the system never turns it off.
TEST(SimContract, AListenOnlyTapHearsEventsThatAlreadyWentOn) {
  if (in_child()) {
    const ChildTap tap(kCGEventTapOptionListenOnly, KEYS | CLICKS, "swallow-listener");
    ASSERT_NE(tap.port, nullptr);
    // Not serviced at first: an active tap would hold the events and time out.
    std::this_thread::sleep_for(milliseconds(1300));
    run_loop_for(200);
    return;
  }
  const ChildRun run = run_child(json::object(), "@0 keydown 4\n@10 mousedown left\n");
  expect_clean(run);
  EXPECT_EQ(run.log, (Lines{"pass keydown 4 flags=0x0", "pass mousedown left"}));
  ASSERT_EQ(run.log_ms.size(), 2u);
  EXPECT_LT(run.log_ms[1], 500u);
  EXPECT_EQ(run.notes, (Lines{"swallow-listener keydown 0", "swallow-listener mousedown 0"}));
}

// Active taps see an event in the order they were made, each after the one before passed it;
// a tap made enabled and in no run loop holds what reaches it until it is disabled.
TEST(SimContract, ActiveTapsSeeAnEventInTheOrderMadeAndAnUnservicedOneHoldsIt) {
  if (in_child()) {
    const ChildTap first(kCGEventTapOptionDefault, KEYS, "first");
    const ChildTap second(kCGEventTapOptionDefault, KEYS, "second");
    run_loop_for(150);
    // Made and left enabled, never added to a run loop.
    const CFMachPortRef idle =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, KEYS,
                         noting_callback, const_cast<char*>("idle"));
    run_loop_for(400);
    note("disabling idle");
    CGEventTapEnable(idle, false);
    run_loop_for(100);
    CFMachPortInvalidate(idle);
    CFRelease(idle);
    return;
  }
  const ChildRun run = run_child(json::object(), "@0 keydown 4\n@300 keydown 5\n");
  expect_clean(run);
  EXPECT_EQ(run.notes, (Lines{"first keydown 0", "second keydown 0", "first keydown 0",
                              "second keydown 0", "disabling idle"}));
  EXPECT_EQ(run.log, (Lines{"pass keydown 4 flags=0x0", "pass keydown 5 flags=0x0"}));
  // Typed at 300, it went on only when the idle tap was disabled, after 550.
  ASSERT_EQ(run.log_ms.size(), 2u);
  EXPECT_GE(run.log_ms[1], 500u);
}

// A click that no active tap takes still waits behind a key whose callback has not returned.
TEST(SimContract, AnEventInACallbackHoldsUpEverythingBehindIt) {
  if (in_child()) {
    const ChildTap keys(kCGEventTapOptionDefault, KEYS, "slow");
    run_loop_for(400);
    return;
  }
  const ChildRun run = run_child(json::object(), "@0 keydown 4\n@10 mousedown left\n");
  expect_clean(run);
  EXPECT_EQ(run.log, (Lines{"pass keydown 4 flags=0x0", "pass mousedown left"}));
}

// ---- Who stamps field 41 -------------------------------------------------------------------

TEST(SimContract, APostCarriesThePostersPidOnlyWhereTheSystemStampsIt) {
  if (in_child()) {
    note("tap keydown " + std::to_string(::getpid()));
    const ChildTap tap(kCGEventTapOptionDefault, KEYS, "tap");
    for (const int64_t pid : {int64_t{0}, int64_t{7}}) {
      const CGEventRef event = CGEventCreateKeyboardEvent(nullptr, 4, true);
      if (pid != 0) CGEventSetIntegerValueField(event, kCGEventSourceUnixProcessID, pid);
      CGEventPost(kCGHIDEventTap, event);
      CFRelease(event);
    }
    run_loop_for(150);
    return;
  }
  for (const bool stamps : {true, false}) {
    const ChildRun run = run_child({{"system", {{"stampsPosterPid", stamps}}}});
    expect_clean(run);
    // The child's first note is what a stamped post carries: its own pid.
    ASSERT_EQ(run.notes.size(), 3u);
    const std::string own = run.notes[0];
    EXPECT_EQ(Lines(run.notes.begin() + 1, run.notes.end()),
              stamps ? (Lines{own, own}) : (Lines{"tap keydown 0", "tap keydown 7"}));
  }
}

// ---- Secure Input, the permission and its answer ------------------------------------------

// Under Secure Input no key reaches a tap; clicks still do.
TEST(SimContract, SecureInputHidesKeysFromTheTapsButNotClicks) {
  if (in_child()) {
    const ChildTap active(kCGEventTapOptionDefault, KEYS | CLICKS, "active");
    const ChildTap listener(kCGEventTapOptionListenOnly, KEYS | CLICKS, "listener");
    run_loop_for(300);
    return;
  }
  const ChildRun run = run_child(json::object(),
                                 "@0 secure-input on\n@10 keydown 4\n@20 mousedown left\n"
                                 "@100 secure-input off\n@110 keydown 5\n");
  expect_clean(run);
  EXPECT_EQ(run.notes, (Lines{"active mousedown 0", "listener mousedown 0", "active keydown 0",
                              "listener keydown 0"}));
  EXPECT_EQ(run.log,
            (Lines{"pass keydown 4 flags=0x0", "pass mousedown left", "pass keydown 5 flags=0x0"}));
}

// AXIsProcessTrusted follows a withdrawal 500 ms late, or never; the window server checks the
// permission itself either way.
TEST(SimContract, AStaleTrustAnswerNeverChangesButTapsStillLoseTheirKeys) {
  if (in_child()) {
    note(std::string("first ") + (AXIsProcessTrusted() ? "1" : "0"));
    // The clock starts with the run loop; the withdrawal comes at once.
    run_loop_for(50);
    note(std::string("at once ") + (AXIsProcessTrusted() ? "1" : "0"));
    std::this_thread::sleep_for(milliseconds(600));
    note(std::string("later ") + (AXIsProcessTrusted() ? "1" : "0"));
    const CFMachPortRef tap =
        CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, KEYS,
                         noting_callback, const_cast<char*>("late"));
    note(std::string("key tap ") + (tap == nullptr ? "null" : "made"));
    if (tap != nullptr) CFRelease(tap);
    return;
  }
  for (const char* answer : {"follows", "stale"}) {
    SCOPED_TRACE(answer);
    const ChildRun run =
        run_child({{"system", {{"trustAnswer", answer}}}}, "@0 accessibility off\n");
    expect_clean(run);
    const bool stale = std::string(answer) == "stale";
    EXPECT_EQ(run.notes,
              (Lines{"first 1", "at once 1", stale ? "later 1" : "later 0", "key tap null"}));
  }
}

// ---- The keyboard's two tables --------------------------------------------------------------

TEST(SimContract, AKeyFromAnotherSourceIsDownInTheSessionsTableOnly) {
  if (in_child()) {
    run_loop_for(100);
    for (const CGKeyCode key : {CGKeyCode{4}, CGKeyCode{5}}) {
      note(std::to_string(key) + " session " +
           (CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, key) ? "1" : "0") +
           " hid " + (CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, key) ? "1" : "0"));
    }
    return;
  }
  const ChildRun run = run_child(json::object(), "@0 keydown 4 source=session\n@0 keydown 5\n");
  expect_clean(run);
  EXPECT_EQ(run.notes, (Lines{"4 session 1 hid 0", "5 session 1 hid 1"}));
}

// ---- Event sources and the suppression after a post -------------------------------------------

// With suppression on, the user's keys within the interval after a post from a source that
// suppresses reach nobody; a source with the interval 0, or one that lets every local event
// through in both states, suppresses nothing; without suppression nothing is ever lost.
TEST(SimContract, APostSuppressesTheUsersKeysOnlyFromASourceThatSaysSo) {
  const char* const sources[] = {"default", "interval 0", "filter both", "filter one"};
  if (in_child()) {
    const int which = std::atoi(std::getenv("KIVO_TEST_SOURCE"));
    CGEventSourceRef source = nullptr;
    if (which > 0) source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
    if (which == 1) CGEventSourceSetLocalEventsSuppressionInterval(source, 0);
    if (which >= 2) {
      CGEventSourceSetLocalEventsFilterDuringSuppressionState(
          source, kCGEventFilterMaskPermitAllEvents, kCGEventSuppressionStateSuppressionInterval);
    }
    if (which == 2) {
      CGEventSourceSetLocalEventsFilterDuringSuppressionState(
          source, kCGEventFilterMaskPermitAllEvents, kCGEventSuppressionStateRemoteMouseDrag);
    }
    // The copy is given the source; the original keeps the default one.
    const CGEventRef made = CGEventCreateKeyboardEvent(nullptr, 9, true);
    const CGEventRef event = CGEventCreateCopy(made);
    CGEventSetSource(event, source);
    run_loop_for(20);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
    CFRelease(made);
    if (source != nullptr) CFRelease(source);
    run_loop_for(600);
    return;
  }
  const std::string script = "@100 keydown 4\n@120 keyup 4\n@450 keydown 5\n";
  const Lines all = {"post keydown 9 flags=0x100", "pass keydown 9 flags=0x100",
                     "pass keydown 4 flags=0x0", "pass keyup 4 flags=0x0",
                     "pass keydown 5 flags=0x0"};
  const Lines muted = {"post keydown 9 flags=0x100", "pass keydown 9 flags=0x100",
                       "lost keydown 4 flags=0x0", "lost keyup 4 flags=0x0",
                       "pass keydown 5 flags=0x0"};
  for (const bool suppresses : {false, true}) {
    for (int which = 0; which < 4; ++which) {
      SCOPED_TRACE(std::string(sources[which]) + (suppresses ? ", suppressing" : ""));
      const ChildRun run = run_child({{"system", {{"suppressesLocalEvents", suppresses}}}}, script,
                                     "KIVO_TEST_SOURCE=" + std::to_string(which));
      expect_clean(run);
      const bool lost = suppresses && (which == 0 || which == 3);
      EXPECT_EQ(run.log, lost ? muted : all);
    }
  }
}

}  // namespace
}  // namespace kivo_test
