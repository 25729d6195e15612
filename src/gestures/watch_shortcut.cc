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
#include "platform/platform.h"

namespace kivo {

namespace {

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
  return std::string_view(*text);
}

}  // namespace

CommandResult watch_shortcut(ArgCursor& args) {
  auto options = read_watch_options(args);
  if (!options) return fail(options.error());
  auto table = build_gesture_table(view_of(options->invoke_text), view_of(options->modes_text));
  if (!table) return fail(table.error());

  if (!AXIsProcessTrusted()) return fail(CommandError("Accessibility permission is required"));

  WatcherState state;
  state.chord_table = std::move(*table);
  if (!install_watcher_state(std::move(state))) {
    return fail(CommandError("gesture engine was already initialized"));
  }
  if (!start_engine_clock()) return fail(CommandError("native clock was already initialized"));

  const CFMachPortRef tap =
      CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                       EVENT_TAP_MASK, on_tap_event, nullptr);
  if (tap == nullptr) {
    // A refused tap is how a missing Input Monitoring permission shows.
    return fail(CommandError(CGPreflightListenEventAccess()
                                 ? "failed to create the macOS event tap"
                                 : "Input Monitoring permission is required"));
  }
  event_tap.store(tap);
  const CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(nullptr, tap, 0);
  if (source == nullptr) {
    event_tap.store(nullptr);
    CFRelease(tap);
    return fail(CommandError("failed to create the macOS run-loop source"));
  }
  const CFRunLoopRef loop = CFRunLoopGetCurrent();
  main_run_loop.store(loop);
  CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
  CGEventTapEnable(tap, true);

  // The writer first, so that no line ever waits for a writer; then the control thread, so that
  // a control line can take effect before the ready line.
  std::thread control, timer;
  const bool started = start_event_output(STDOUT_FILENO) && start_thread(control_loop, control) &&
                       start_thread(timer_loop, timer);
  // Never joined: it may be blocked reading standard input when the process ends.
  if (control.joinable()) control.detach();
  if (!started) {
    // The watcher cannot work without all three; the control thread may run and ends with the
    // process.
    watcher_running.store(false);
    finish_event_output();
    CFRelease(source);
    CFRelease(tap);
    return fail(CommandError("failed to start the watcher's threads"));
  }
  write_ready_event();

  // The tap callback runs only in here, on this thread.
  run_main_run_loop();

  watcher_running.store(false);
  // The timer's last pass may still write a line; it ends within a tick.
  timer.join();
  // The tap is released without being disabled first; the handles keep their values.
  CFRelease(source);
  CFRelease(tap);
  // Every line produced is written before the process ends.
  finish_event_output();
  return {};
}

}  // namespace kivo
