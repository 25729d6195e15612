// The observer of the system's notification that an application's Accessibility permission
// changed ("com.apple.accessibility.api", undocumented, and not posted at all on some Macs): each
// one plans readings of the permission (permission_reading.h).
#pragma once

#include <optional>
#include <string_view>

#include "platform/cf_ref.h"
#include "watcher/watcher_context.h"

namespace kivo {

inline constexpr std::string_view ACCESSIBILITY_NOTIFICATION = "com.apple.accessibility.api";

// The observer of the notification for `watcher`, which it is registered as (the callback's
// observer argument), on the calling thread (the main thread, whose run loop delivers it), and
// removed with this object. Without a name to register under (no memory
// for it) the watcher relies on its other readings.
class PermissionObserver final {
 public:
  explicit PermissionObserver(WatcherContext& watcher);
  ~PermissionObserver();
  PermissionObserver(const PermissionObserver&) = delete;
  PermissionObserver& operator=(const PermissionObserver&) = delete;

 private:
  WatcherContext* watcher_;
  std::optional<CfRef> name_;
};

}  // namespace kivo
