// The distributed notification center: its observers, and the notifications on their way to the
// run loop of the thread that registered each (sim/macos/notification_center.cc is the
// platform's side; sim/desktop/event_stream.cc delivers them).
//
// Guarded by state().mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

struct RunLoop;

// The distributed notification the system posts when an accessibility permission changes.
inline constexpr const char* ACCESSIBILITY_NOTIFICATION = "com.apple.accessibility.api";

// The distributed notification center: a constant, one per process.
struct NotificationCenterObject final : Object {
  NotificationCenterObject() : Object(Kind::NotificationCenter) {}
};

// A notification on its way to the run loop of the thread that registered its observer.
struct PendingNotification {
  CFNotificationCallback callback = nullptr;
  const void* observer = nullptr;
  std::string name;
};

// An observer registered with the distributed notification center.
struct Observer {
  const void* observer = nullptr;
  CFNotificationCallback callback = nullptr;
  std::optional<std::string> name;  // none: every notification
  std::thread::id thread;
};

// Delivers one notification pending for this loop, with the lock dropped around the
// observer's callback; false when none is pending. A pending notification is a source that a
// turn of the loop handles. REQUIRES: `lock` holds state().mutex.
bool deliver_pending_notification(std::unique_lock<std::mutex>& lock, RunLoop& loop);
// The distributed notification center, and the constant string of a notification's name.
CFNotificationCenterRef distributed_center();
CFStringRef notification_name(const std::string& name);

}  // namespace kivo_sim
