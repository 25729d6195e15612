#include "gestures/watch_shortcut.h"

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

// Detached: neither thread is ever joined; whichever still runs ends with the process.
[[nodiscard]] bool start_detached(void (*body)()) {
  try {
    std::thread(body).detach();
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

  // The control thread first, so that a control line can take effect before the ready line.
  if (!start_detached(control_loop) || !start_detached(timer_loop)) {
    // The watcher cannot work without both; the one that may run ends with the process.
    watcher_running.store(false);
    CFRelease(source);
    CFRelease(tap);
    return fail(CommandError("failed to start the watcher's threads"));
  }
  write_ready_event();

  // The tap callback runs only in here, on this thread.
  run_main_run_loop();

  watcher_running.store(false);
  // The tap is released without being disabled first; the handles keep their values.
  CFRelease(source);
  CFRelease(tap);
  return {};
}

}  // namespace kivo
