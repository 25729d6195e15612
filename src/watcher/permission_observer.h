// The observer of the system's notification that an application's Accessibility permission
// changed ("com.apple.accessibility.api", undocumented, and not posted at all on some Macs): each
// one plans readings of the permission (permission_reading.h).
#pragma once

#include <optional>
#include <string_view>

#include "platform/cf_ref.h"

namespace kivo {

inline constexpr std::string_view ACCESSIBILITY_NOTIFICATION = "com.apple.accessibility.api";

// The observer of the notification, registered on the calling thread (the main thread, whose run
// loop delivers it) and removed with this object. Without a name to register under (no memory
// for it) the watcher relies on its other readings.
class PermissionObserver final {
 public:
  PermissionObserver();
  ~PermissionObserver();
  PermissionObserver(const PermissionObserver&) = delete;
  PermissionObserver& operator=(const PermissionObserver&) = delete;

 private:
  std::optional<CfRef> name_;
};

}  // namespace kivo
