#include "watcher/guarded_thread.h"

#include <optional>

#include "watcher/exception_failure.h"
#include "watcher/stop_handshake.h"

namespace kivo {

void run_guarded(WatcherContext& watcher, void (*body)(WatcherContext&),
                 void (*on_failure)()) noexcept {
  try {
    body(watcher);
  } catch (...) {
    std::optional<CommandError> failure = failure_of_current_exception();
    const bool out_of_memory = !failure;
    try {
      if (on_failure != nullptr) on_failure();
      stop_watcher(watcher, std::move(failure), out_of_memory);
    } catch (...) {
      // The thread primitives themselves failed: nothing more can be done from here, and the
      // thread ends rather than the process.
    }
  }
}

}  // namespace kivo
