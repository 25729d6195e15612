// The tap callback in process, on the simulated platform: which tagged events are the watcher's
// own posts coming back, and how a key is reposted behind posts still on their way when no copy
// of it can be made. (Through the built binary, the keys the timer posts are back before a test
// could place another process's key ahead of them.)
#include "watcher/tap_callback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/desktop/event_stream.h"
#include "tests/support/sim_accounting.h"
#include "tests/support/standalone/files.h"
#include "tests/support/trace_lines.h"
#include "watcher/decision_trace.h"
#include "watcher/tap_events.h"
#include "watcher/watcher_context.h"

namespace kivo {
namespace {

constexpr KeyCode KEY_J = 38;
constexpr KeyCode KEY_K = 40;
constexpr int64_t OTHER_PID = 4242;

// A key event as the tap gets it; released by the caller.
CGEventRef key_event(KeyCode key_code, bool down, int64_t tag = 0, int64_t pid = 0) {
  const CGEventRef event = CGEventCreateKeyboardEvent(nullptr, key_code, down);
  CGEventSetFlags(event, 0);
  if (tag != 0) CGEventSetIntegerValueField(event, kCGEventSourceUserData, tag);
  if (pid != 0) CGEventSetIntegerValueField(event, kCGEventSourceUnixProcessID, pid);
  return event;
}

// A watcher of its own for each test, as start-up leaves it, with nothing held.
class TapCallback : public ::testing::Test {
 protected:
  // Every test reads the calls the callback made.
  void SetUp() override {
    kivo_test::keep_calls();
    Result<GestureTable, CommandError> table = build_gesture_table("double:Control+KeyK", {});
    ASSERT_TRUE(table);
    WatcherState state;
    state.chord_table = std::move(*table);
    ASSERT_TRUE(context_.watcher_state.install(std::move(state)));
    ASSERT_TRUE(context_.engine_clock.start());
  }

  LockedWatcherState watcher() { return std::move(*context_.watcher_state.lock()); }
  std::vector<PostedKey> posted_keys() { return watcher()->posted_keys; }
  uint64_t now_ms() const { return context_.now_ms(); }

  CGEventRef decide(CGEventRef event, bool down) {
    return on_tap_event(nullptr, down ? kCGEventKeyDown : kCGEventKeyUp, event, &context_);
  }

  WatcherContext context_;
};

size_t calls_so_far() {
  std::lock_guard lock(kivo_sim::state().mutex);
  return kivo_sim::state().calls().size();
}

// The calls since `mark` that make, change or post events.
std::vector<std::string> event_calls_since(size_t mark) {
  std::lock_guard lock(kivo_sim::state().mutex);
  const std::vector<std::string>& calls = kivo_sim::state().calls();
  std::vector<std::string> made;
  for (size_t i = mark; i < calls.size(); ++i) {
    if (calls[i].starts_with("CGEventCreate") || calls[i].starts_with("CGEventSet") ||
        calls[i].starts_with("CGEventPost")) {
      made.push_back(calls[i]);
    }
  }
  return made;
}

const std::string TAGGED = "CGEventSetIntegerValueField 42 " + std::to_string(SELF_EVENT_TAG);
// Every post names its poster itself: whether the system does is not documented.
const std::string OWN_PID = "CGEventSetIntegerValueField 41 " + std::to_string(::getpid());

TEST_F(TapCallback, OnlyWhatThisProcessPostedCountsAsItsOwnPostComingBack) {
  // The watcher has reposted J's key-down: its copy is on its way.
  watcher()->posted_keys = {{KEY_J, true, now_ms()}};
  // Another watcher's keystroke, with the same tag: untouched, but not this watcher's copy.
  const CGEventRef other = key_event(KEY_J, true, SELF_EVENT_TAG, OTHER_PID);
  EXPECT_EQ(decide(other, true), other);
  EXPECT_EQ(posted_keys().size(), 1u);
  // So the user's key-up still follows the copy of its key-down instead of overtaking it.
  const CGEventRef up = key_event(KEY_J, false);
  const size_t mark = calls_so_far();
  EXPECT_EQ(decide(up, false), nullptr);
  EXPECT_EQ(event_calls_since(mark), (std::vector<std::string>{"CGEventCreateCopy -> event", TAGGED,
                                                               OWN_PID, "CGEventPost 0"}));
  // The watcher's own posts, coming back, are no longer on their way.
  const CGEventRef own_down = key_event(KEY_J, true, SELF_EVENT_TAG, ::getpid());
  const CGEventRef own_up = key_event(KEY_J, false, SELF_EVENT_TAG, ::getpid());
  EXPECT_EQ(decide(own_down, true), own_down);
  EXPECT_EQ(decide(own_up, false), own_up);
  EXPECT_TRUE(posted_keys().empty());
  for (CGEventRef event : {other, up, own_down, own_up}) CFRelease(event);
  EXPECT_EQ(kivo_test::over_releases(), 0);
}

// A reposted copy is tied to the watcher's own source before it is posted: the user's source,
// which the copy keeps, may suppress the keys typed right behind it.
TEST_F(TapCallback, ARepostedCopyComesFromTheWatchersOwnSource) {
  const CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  context_.event_source.store(source);
  watcher()->posted_keys = {{KEY_J, true, now_ms()}};
  const CGEventRef up = key_event(KEY_J, false);
  const size_t mark = calls_so_far();
  EXPECT_EQ(decide(up, false), nullptr);
  EXPECT_EQ(event_calls_since(mark),
            (std::vector<std::string>{"CGEventCreateCopy -> event", "CGEventSetSource", TAGGED,
                                      OWN_PID, "CGEventPost 0"}));
  context_.event_source.store(nullptr);
  watcher()->posted_keys.clear();
  CFRelease(up);
  CFRelease(source);
}

// Fails the next call of `function`, counted as the simulation counts the program's calls.
void fail_next(const std::string& function) {
  std::lock_guard lock(kivo_sim::state().mutex);
  int64_t made = 0;
  for (const std::string& call : kivo_sim::state().calls()) made += call.starts_with(function);
  kivo_sim::state().desktop.faults[function].push_back(made + 1);
}

TEST_F(TapCallback, AKeyThatCannotBeCopiedIsRepostedAnewOrElsePassesAsItIs) {
  watcher()->posted_keys = {{KEY_J, true, now_ms()}};
  const CGEventRef up = key_event(KEY_J, false);
  CGEventSetFlags(up, kCGEventFlagMaskShift);
  const CGEventRef down = key_event(KEY_J, true);
  // No copy: a new key event of the same key, direction and flags goes behind instead.
  fail_next("CGEventCreateCopy");
  size_t mark = calls_so_far();
  EXPECT_EQ(decide(up, false), nullptr);
  EXPECT_EQ(event_calls_since(mark),
            (std::vector<std::string>{"CGEventCreateCopy -> null",
                                      "CGEventCreateKeyboardEvent 38 0 -> event",
                                      "CGEventSetFlags " + std::to_string(kCGEventFlagMaskShift),
                                      TAGGED, OWN_PID, "CGEventPost 0"}));
  // Not even that: the key goes on as it is, out of order rather than lost, and is not noted.
  fail_next("CGEventCreateCopy");
  fail_next("CGEventCreateKeyboardEvent");
  mark = calls_so_far();
  EXPECT_EQ(decide(down, true), down);
  EXPECT_EQ(event_calls_since(mark),
            (std::vector<std::string>{"CGEventCreateCopy -> null",
                                      "CGEventCreateKeyboardEvent 38 1 -> null"}));
  EXPECT_EQ(posted_keys().size(), 2u);
  watcher()->posted_keys.clear();
  CFRelease(up);
  CFRelease(down);
}

// The calls since `mark` that post an event or make one to post, by name.
std::vector<std::string> posts_since(size_t mark) {
  std::vector<std::string> posts;
  for (const std::string& call : event_calls_since(mark)) {
    if (call.starts_with("CGEventCreate") || call.starts_with("CGEventPost")) posts.push_back(call);
  }
  return posts;
}

// Behind a post still on its way, a key that interrupts a held chord is reposted, and the press
// it gives back is posted too: the press first, so that the application receives the keys in the
// order they were pressed.
TEST_F(TapCallback, WhatADecisionGivesBackIsPostedAheadOfTheKeyItReposts) {
  constexpr KeyCode KEY_L = 37;
  watcher()->posted_keys = {{KEY_J, true, now_ms()}};
  const CGEventRef press = key_event(KEY_K, true);
  CGEventSetFlags(press, kCGEventFlagMaskControl);
  const CGEventRef other = key_event(KEY_L, true);
  EXPECT_EQ(decide(press, true), nullptr);
  const size_t mark = calls_so_far();
  EXPECT_EQ(decide(other, true), nullptr);
  EXPECT_EQ(
      posts_since(mark),
      (std::vector<std::string>{"CGEventCreateKeyboardEvent 40 1 -> event",
                                "CGEventCreateKeyboardEvent 40 0 -> event", "CGEventPost 0",
                                "CGEventPost 0", "CGEventCreateCopy -> event", "CGEventPost 0"}));
  {
    LockedWatcherState state = watcher();
    state->posted_keys.clear();
    for (auto& [chord, entry] : state->chord_table) {
      entry.pending_tap_ms.reset();
      entry.hold_started_ms.reset();
      entry.is_down = entry.hold_fired = entry.double_fired = entry.interrupted = false;
    }
  }
  CFRelease(press);
  CFRelease(other);
}

TEST_F(TapCallback, TheTraceNamesAKeyByWhatTheRecogniserMadeOfItAsItCame) {
  const kivo_test::TempDir folder;
  const std::string path = folder.file("trace.log");
  ASSERT_TRUE(start_trace(path.c_str(), watcher()->chord_table));
  const auto decide_with_flags = [this](KeyCode key_code, bool down, uint64_t flags) {
    const CGEventRef event = key_event(key_code, down);
    CGEventSetFlags(event, flags);
    const CGEventRef out = decide(event, down);
    CFRelease(event);
    return out;
  };
  EXPECT_EQ(decide_with_flags(KEY_K, true, kCGEventFlagMaskControl), nullptr);
  // Released after Control: still the chord's release, though the decision ends the press.
  EXPECT_EQ(decide_with_flags(KEY_K, false, 0), nullptr);
  // A plain k gives back the held-back tap and is no gesture's key; nor is a digit while no
  // picker is shown.
  EXPECT_NE(decide_with_flags(KEY_K, true, 0), nullptr);
  EXPECT_NE(decide_with_flags(KEY_K, false, 0), nullptr);
  EXPECT_NE(decide_with_flags(PICKER_DIGIT_KEYS[0].key_code, true, 0), nullptr);
  // Behind a post still on its way, a plain k's release is reposted: its copy is no keystroke of
  // a chord either.
  watcher()->posted_keys = {{KEY_J, true, now_ms()}};
  EXPECT_EQ(decide_with_flags(KEY_K, false, 0), nullptr);
  watcher()->posted_keys.clear();
  finish_trace();

  const std::string tag = " tag=0x6b69766f";
  EXPECT_EQ(kivo_test::trace_happenings(kivo_test::read_file(path)),
            (std::vector<std::string>{
                "gesture invoke double 40 flags=0x40000",
                "swallow keydown 40 flags=0x40000",
                "swallow keyup 40 flags=0x0",
                "post keydown 40 flags=0x40000" + tag + " by=callback",
                "post keyup 40 flags=0x40000" + tag + " by=callback",
                "pass keydown other",
                "pass keyup other",
                "pass keydown other",
                "post keyup other" + tag + " by=callback",
                "repost keyup other",
            }));
}

}  // namespace
}  // namespace kivo
