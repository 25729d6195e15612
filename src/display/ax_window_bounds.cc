#include <cmath>
#include <string_view>

#include "ax/attributes.h"
#include "ax/cf_ref.h"
#include "display/window_bounds.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// The window the user works in: the focused one, else the main one. A window that is not an
// element is no window: every request to it would fail anyway.
std::optional<AxElement> frontmost_window(const AxElement& app) {
  auto window = copy_attribute(app, "AXFocusedWindow");
  if (!window) window = copy_attribute(app, "AXMainWindow");
  if (!window || CFGetTypeID(window->get()) != AXUIElementGetTypeID()) return std::nullopt;
  return AxElement(std::move(*window));
}

bool is_usable(const WindowBounds& bounds) {
  return std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
         std::isfinite(bounds.height) && bounds.width > 0 && bounds.height > 0;
}

}  // namespace

// Objects are released in the reverse order of their making: size, position, window, application.
std::optional<WindowBounds> ax_window_bounds(int32_t pid) {
  auto app_ref = require_non_null(AXUIElementCreateApplication(pid));
  if (!app_ref) return std::nullopt;
  const AxElement app(std::move(*app_ref));
  (void)AXUIElementSetMessagingTimeout(app.get(), FOREGROUND_AX_TIMEOUT);

  const std::optional<AxElement> window = frontmost_window(app);
  if (!window) return std::nullopt;
  (void)AXUIElementSetMessagingTimeout(window->get(), FOREGROUND_AX_TIMEOUT);

  const auto position = copy_attribute(*window, "AXPosition");
  if (!position) return std::nullopt;
  const auto size = copy_attribute(*window, "AXSize");
  if (!size) return std::nullopt;

  CGPoint origin{};
  if (!AXValueGetValue(position->as<AXValueRef>(), kAXValueTypeCGPoint, &origin)) {
    return std::nullopt;
  }
  CGSize extent{};
  if (!AXValueGetValue(size->as<AXValueRef>(), kAXValueTypeCGSize, &extent)) return std::nullopt;

  const WindowBounds bounds{origin.x, origin.y, extent.width, extent.height};
  if (!is_usable(bounds)) return std::nullopt;
  return bounds;
}

}  // namespace kivo
