/*
 * Creates the shared context on first use, thread-safely, and leaks it.
 */
#include "watcher/watcher_context.h"

namespace kivo {

WatcherContext& process_watcher() {
  static auto* const instance = new WatcherContext();
  return *instance;
}

}  // namespace kivo
