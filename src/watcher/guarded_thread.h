// Running a watcher thread's body so that an exception ends the watcher, not the process.
#pragma once

namespace kivo {

struct WatcherContext;

// Runs the body of a watcher thread. An exception ends the watcher with its failure (the tap is
// then taken out of the event path first) instead of ending the process through std::terminate;
// `on_failure`, when given, runs first.
void run_guarded(WatcherContext& watcher, void (*body)(WatcherContext&),
                 void (*on_failure)() = nullptr) noexcept;

}  // namespace kivo
