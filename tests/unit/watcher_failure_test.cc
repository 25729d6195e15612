// A watcher thread that fails ends the watcher with the failure, as the front end reports one,
// instead of ending the process through std::terminate.
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "watcher/exception_failure.h"
#include "watcher/guarded_thread.h"
#include "watcher/watcher_context.h"

namespace kivo {
namespace {

std::string failure_text(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    const std::optional<CommandError> failure = failure_of_current_exception();
    return failure ? failure->text : "(none)";
  }
  return "(nothing thrown)";
}

TEST(WatcherFailure, AnExceptionIsTheFailureTheFrontEndWouldReport) {
  const struct {
    void (*thrower)();
    std::string text;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, os_error(ENOMEM).text},
      {[] { throw std::system_error(EAGAIN, std::generic_category()); }, os_error(EAGAIN).text},
      {[] { throw std::runtime_error("no luck"); }, "watcher failed: no luck"},
      {[] { throw 7; }, "watcher failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text(c.thrower), c.text);
}

TEST(WatcherFailure, AThreadBodyThatThrowsStopsTheWatcherWithItsFailure) {
  WatcherContext watcher;
  static bool failed_first = false;
  failed_first = false;
  run_guarded(
      watcher, [](WatcherContext&) { throw std::bad_alloc(); }, [] { failed_first = true; });
  EXPECT_TRUE(failed_first);
  EXPECT_FALSE(watcher.watcher_running.load());
  EXPECT_EQ(watcher_failure(watcher).value_or(CommandError("(none)")).text, os_error(ENOMEM).text);
  // The first stop decides the failure: a later one changes nothing.
  request_stop(watcher, CommandError("Accessibility permission was withdrawn"));
  EXPECT_EQ(watcher_failure(watcher).value_or(CommandError("(none)")).text, os_error(ENOMEM).text);
}

}  // namespace
}  // namespace kivo
