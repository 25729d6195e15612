// Core Foundation's distributed notification center, as far as observers of the system's
// notifications need it: a notification reaches each observer on the run loop of the thread that
// registered it, when that loop runs.
#include "sim/desktop/notification_center.h"

#include <string>

#include "sim/desktop/event_stream.h"
#include "sim/desktop/run_loop.h"
#include "sim/desktop/utf16.h"

using kivo_sim::Kind;
using kivo_sim::state;
using kivo_sim::stream;

namespace {

void expect_center(CFNotificationCenterRef center, const char* function) {
  if (center != kivo_sim::distributed_center()) state().bad_reference(function);
}

// The name as text, or none for a null name.
std::optional<std::string> name_of(CFStringRef name, const char* function) {
  if (name == nullptr) return std::nullopt;
  const auto* string = state().expect<kivo_sim::StringObject>(name, Kind::String, function);
  return kivo_sim::utf8_from_utf16_lossy(string->units.view());
}

}  // namespace

extern "C" {

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void) {
  std::lock_guard lock(state().mutex);
  state().log_call("CFNotificationCenterGetDistributedCenter -> distributed");
  return kivo_sim::distributed_center();
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback call_back, CFStringRef name,
                                     const void*, CFNotificationSuspensionBehavior behavior) {
  std::lock_guard lock(state().mutex);
  expect_center(center, "CFNotificationCenterAddObserver");
  if (call_back == nullptr) state().bad_reference("CFNotificationCenterAddObserver");
  // The center keeps its own copy of the name.
  const std::optional<std::string> text = name_of(name, "CFNotificationCenterAddObserver");
  state().log_call("CFNotificationCenterAddObserver distributed " + text.value_or("null") + " " +
                   std::to_string(behavior));
  // Delivered on this thread's run loop, which is made here if it was not yet.
  kivo_sim::current_loop();
  stream().observers.push_back({observer, call_back, text, std::this_thread::get_id()});
}

void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void*) {
  std::lock_guard lock(state().mutex);
  expect_center(center, "CFNotificationCenterRemoveObserver");
  const std::optional<std::string> text = name_of(name, "CFNotificationCenterRemoveObserver");
  state().log_call("CFNotificationCenterRemoveObserver distributed " + text.value_or("null"));
  // Removed registrations hear nothing more, not even what is already on its way.
  const auto matches = [&](const void* registered, const std::optional<std::string>& named) {
    return registered == observer && (!text || named == text);
  };
  std::erase_if(stream().observers, [&](const kivo_sim::Observer& registration) {
    return matches(registration.observer, registration.name);
  });
  for (auto& [thread, loop] : stream().loops) {
    std::erase_if(loop->notifications, [&](const kivo_sim::PendingNotification& pending) {
      return matches(pending.observer, pending.name);
    });
  }
}

}  // extern "C"
