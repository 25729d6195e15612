#include "watcher/permission_observer.h"

#include <utility>

#include "platform/cf_text.h"
#include "watcher/permission_reading.h"

namespace kivo {

namespace {

// Main thread, inside its run loop. The observer is the watcher it was registered for.
void on_permission_changed(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                           CFDictionaryRef) {
  plan_permission_readings(*static_cast<WatcherContext*>(observer), true);
}

}  // namespace

PermissionObserver::PermissionObserver(WatcherContext& watcher) : watcher_(&watcher) {
  auto name = cfstring_from_text(ACCESSIBILITY_NOTIFICATION);
  if (!name) return;
  name_ = std::move(*name);
  // Delivered even while the parent application is in the background.
  CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), watcher_,
                                  on_permission_changed, name_->as<CFStringRef>(), nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

PermissionObserver::~PermissionObserver() {
  if (!name_) return;
  CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), watcher_,
                                     name_->as<CFStringRef>(), nullptr);
}

}  // namespace kivo
