#include "ax/messaging.h"

#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

void bound_accessibility_requests() {
  auto system_wide = CfRef::adopt(AXUIElementCreateSystemWide());
  if (!system_wide) return;
  (void)AXUIElementSetMessagingTimeout(system_wide->as<AXUIElementRef>(),
                                       PROCESS_MESSAGING_TIMEOUT);
}

}  // namespace kivo
