#include "gestures/watch_shortcut.h"

#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "gestures/control_channel.h"
#include "gestures/event_output.h"
#include "gestures/grammar.h"
#include "gestures/tap_callback.h"
#include "gestures/timer.h"
#include "gestures/watch_options.h"
#include "gestures/watcher_state.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// The event tap and its run-loop source, owned. The members are released in the reverse order
// of their making, the source before the tap, without the tap being disabled first; event_tap
// and main_run_loop keep their values.
struct EventTap {
  CfRef tap;
  CfRef source;
};

[[nodiscard]] bool start_thread(void (*body)(), std::thread& thread) {
  try {
    thread = std::thread(body);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

// The chords of the options, checked before anything is asked of the system.
Result<GestureTable, CommandError> read_gesture_table(ArgCursor& args) {
  auto options = read_watch_options(args);
  if (!options) return fail(options.error());
  return build_gesture_table(view_of(options->invoke_text), view_of(options->modes_text));
}

// The watcher's process-wide state and clock, set once.
Result<void, CommandError> install_watcher(GestureTable table) {
  WatcherState state;
  state.chord_table = std::move(table);
  if (!install_watcher_state(std::move(state))) {
    return fail(CommandError("gesture engine was already initialized"));
  }
  if (!start_engine_clock()) return fail(CommandError("native clock was already initialized"));
  return {};
}

// Creates the tap, adds its source to this thread's run loop and enables it. The callback runs
// only once that run loop runs.
Result<EventTap, CommandError> start_event_tap() {
  auto tap = CfRef::adopt(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap,
                                           kCGEventTapOptionDefault, EVENT_TAP_MASK, on_tap_event,
                                           nullptr));
  if (!tap) {
    // A refused tap is how a missing Input Monitoring permission shows.
    return fail(CommandError(CGPreflightListenEventAccess()
                                 ? "failed to create the macOS event tap"
                                 : "Input Monitoring permission is required"));
  }
  const auto port = tap->as<CFMachPortRef>();
  event_tap.store(port);
  auto source = CfRef::adopt(CFMachPortCreateRunLoopSource(nullptr, port, 0));
  if (!source) {
    event_tap.store(nullptr);
    return fail(CommandError("failed to create the macOS run-loop source"));
  }
  const CFRunLoopRef loop = CFRunLoopGetCurrent();
  main_run_loop.store(loop);
  CFRunLoopAddSource(loop, source->as<CFRunLoopSourceRef>(), kCFRunLoopCommonModes);
  CGEventTapEnable(port, true);
  return EventTap{std::move(*tap), std::move(*source)};
}

// The writer first, so that no line ever waits for a writer; then the control thread, so that a
// control line can take effect before the ready line; then the timer, which the caller joins.
[[nodiscard]] bool start_watcher_threads(std::thread& timer) {
  std::thread control;
  const bool started = start_event_output(STDOUT_FILENO) && start_thread(control_loop, control) &&
                       start_thread(timer_loop, timer);
  // Never joined: it may be blocked reading standard input when the process ends. Without all
  // three threads the watcher cannot work, but this one may run and ends with the process.
  if (control.joinable()) control.detach();
  return started;
}

// Watches the events on this thread until the watcher is told to stop. The tap is released on
// return, before the caller writes the last lines.
CommandResult watch_events() {
  const auto tap = start_event_tap();
  if (!tap) return fail(tap.error());
  std::thread timer;
  if (!start_watcher_threads(timer)) {
    watcher_running.store(false);
    return fail(CommandError("failed to start the watcher's threads"));
  }
  write_ready_event();

  // The tap callback runs only in here, on this thread.
  run_main_run_loop();

  watcher_running.store(false);
  // The timer's last pass may still write a line; it ends within a tick.
  timer.join();
  return {};
}

}  // namespace

CommandResult watch_shortcut(ArgCursor& args) {
  auto table = read_gesture_table(args);
  if (!table) return fail(table.error());
  if (!AXIsProcessTrusted()) return fail(CommandError("Accessibility permission is required"));
  if (auto installed = install_watcher(std::move(*table)); !installed) {
    return fail(installed.error());
  }
  CommandResult watched = watch_events();
  // Every line produced is written before the process ends.
  finish_event_output();
  return watched;
}

}  // namespace kivo
