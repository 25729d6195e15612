#include "watcher/watch_shortcut.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/standard_streams.h"
#include "gestures/grammar.h"
#include "gestures/watch_options.h"
#include "watcher/control_channel.h"
#include "watcher/decision_trace.h"
#include "watcher/event_output.h"
#include "watcher/event_tap.h"
#include "watcher/guarded_thread.h"
#include "watcher/perform_actions.h"
#include "watcher/permission_observer.h"
#include "watcher/permission_reading.h"
#include "watcher/tap_callback.h"
#include "watcher/timer_thread.h"
#include "watcher/watcher_context.h"

namespace kivo {

namespace {

// Runs `body` guarded on a new thread, handed the watcher.
[[nodiscard]] bool start_thread(WatcherContext& watcher, void (*body)(WatcherContext&),
                                std::thread& thread) {
  try {
    thread = std::thread(run_guarded, std::ref(watcher), body, nullptr);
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
Result<void, CommandError> install_watcher(WatcherContext& watcher, GestureTable table) {
  WatcherState state;
  state.chord_table = std::move(table);
  if (!watcher.watcher_state.install(std::move(state))) {
    return fail(CommandError("gesture engine was already initialized"));
  }
  if (!watcher.engine_clock.start()) {
    return fail(CommandError("native clock was already initialized"));
  }
  return {};
}

// The writer first, so that no line ever waits for a writer; then the control thread, so that a
// control line can take effect before the ready line; then the timer, which the caller joins.
[[nodiscard]] bool start_watcher_threads(WatcherContext& watcher, std::thread& timer) {
  std::thread control;
  const bool started = start_event_output(STDOUT_FILENO, watcher) &&
                       start_thread(watcher, control_loop, control) &&
                       start_thread(watcher, timer_loop, timer);
  // Never joined: it may be blocked reading standard input when the process ends. Without all
  // three threads the watcher cannot work, but this one may run and ends with the process.
  if (control.joinable()) control.detach();
  return started;
}

// Once no callback runs any more: what the watcher holds back reaches the application, as the
// timer or an interrupting key would have given it back. The tap is off, so it goes straight on.
void give_back_held_keys(WatcherContext& watcher) {
  auto state = watcher.watcher_state.lock();
  if (!state) return;
  ActionList actions;
  give_back_at_stop(**state, actions);
  perform_decision(watcher, std::move(*state), actions);
}

// The decision trace the user asked for with KIVO_TRACE, timed from the moment the tap was made
// (as the simulated desktop's event log is). A trace that cannot be opened is simply not written:
// the watcher itself works the same.
void start_trace_if_asked(WatcherContext& watcher) {
  const char* path = std::getenv("KIVO_TRACE");
  if (path == nullptr || *path == '\0') return;
  auto state = watcher.watcher_state.lock();
  if (!state) return;
  static_cast<void>(start_trace(path, (*state)->chord_table));
}

// Watches the events on this thread until the watcher is told to stop. By its return the tap is
// out of the event path and the timer has ended; lines may still be queued.
CommandResult watch_events(WatcherContext& watcher) {
  start_trace_if_asked(watcher);
  // Released when this returns, after the taps are out and the timer, which posts too, has ended.
  auto source = make_event_source();
  if (!source) return fail(source.error());
  watcher.event_source.store(source->as<CGEventSourceRef>());
  const struct SourceGone {
    WatcherContext& watcher;
    ~SourceGone() { watcher.event_source.store(nullptr); }
  } source_gone{watcher};
  auto tap = EventTap::install(on_tap_event, watcher);
  if (!tap) return fail(tap.error());
  PermissionObserver permission_observer(watcher);
  // A change just before the observer was registered was announced to nobody.
  plan_permission_readings(watcher, false);
  std::thread timer;
  if (!start_watcher_threads(watcher, timer)) {
    watcher.watcher_running.store(false);
    return fail(CommandError("failed to start the watcher's threads"));
  }
  write_ready_event();

  // The tap callback runs only in here, on this thread, and only from here on may the tap hold
  // an event.
  if (watcher.watcher_running.load()) {
    tap->enable();
    if (tracing()) trace_tap("enabled");
  }
  run_main_run_loop(watcher);
  // The loop may also have ended on its own (the system took the tap's port away). Either way
  // the timer must not turn the tap on again from now on.
  request_stop(watcher);
  // Nobody runs the callback any more: before anything else can wait, events go straight on.
  tap->disable();
  if (tracing()) trace_tap("disabled", "program");
  set_trace_source(TraceSource::Stop);
  give_back_held_keys(watcher);
  tap->remove();

  // The timer's last pass may still write a line.
  timer.join();
  if (std::optional<CommandError> failure = watcher_failure(watcher)) {
    return fail(std::move(*failure));
  }
  return {};
}

}  // namespace

CommandResult watch_shortcut(ArgCursor& args) {
  auto table = read_gesture_table(args);
  if (!table) return fail(table.error());
  // Started without standard output, the watcher would swallow the user's gestures for a parent
  // that can never read them.
  if (standard_stream_was_closed(STDOUT_FILENO)) return fail(os_error(EBADF));
  if (!AXIsProcessTrusted()) return fail(CommandError("Accessibility permission is required"));
  // The one place the process's watcher is taken; everything from here on is handed it.
  WatcherContext& watcher = process_watcher();
  if (auto installed = install_watcher(watcher, std::move(*table)); !installed) {
    return fail(installed.error());
  }
  CommandResult watched = watch_events(watcher);
  // Every line produced is written before the process ends.
  finish_event_output();
  finish_trace();
  return watched;
}

}  // namespace kivo
