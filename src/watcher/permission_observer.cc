#include "watcher/permission_observer.h"

#include <utility>

#include "platform/cf_text.h"
#include "watcher/permission_reading.h"

namespace kivo {

namespace {

// Identifies the registration; the center never dereferences it.
constexpr char OBSERVER_TOKEN = 0;

// Main thread, inside its run loop.
void on_permission_changed(CFNotificationCenterRef, void*, CFNotificationName, const void*,
                           CFDictionaryRef) {
  plan_permission_readings(true);
}

}  // namespace

PermissionObserver::PermissionObserver() {
  Result<CfRef> name = cfstring_from_text(ACCESSIBILITY_NOTIFICATION);
  if (!name) return;
  name_ = std::move(*name);
  // Delivered even while the parent application is in the background.
  CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), &OBSERVER_TOKEN,
                                  on_permission_changed, name_->as<CFStringRef>(), nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

PermissionObserver::~PermissionObserver() {
  if (!name_) return;
  CFNotificationCenterRemoveObserver(CFNotificationCenterGetDistributedCenter(), &OBSERVER_TOKEN,
                                     name_->as<CFStringRef>(), nullptr);
}

}  // namespace kivo
