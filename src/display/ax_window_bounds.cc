#include <cmath>
#include <memory>
#include <string_view>

#include "ax/attributes.h"
#include "ax/ax_element.h"
#include "ax/messaging.h"
#include "ax/vocabulary.h"
#include "display/window_bounds.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// The window the user works in: the focused one, else the main one. A window that is not an
// element is no window: every request to it would fail anyway. An application that let the
// first read wait out its timeout is not asked the second; one that failed it at once is.
std::optional<AxElement> frontmost_window(const AxElement& app) {
  auto window = copy_attribute(app, FOCUSED_WINDOW_ATTRIBUTE);
  if (!window) window = copy_attribute(app, MAIN_WINDOW_ATTRIBUTE);
  if (!window) return std::nullopt;
  return AxElement::from_value(std::move(*window), app);
}

// The point or size inside a value read from the window. AXValueGetValue answers false for a
// structure of the other type, but is not made for objects that are no AXValue at all: those
// are turned away before it sees them.
template <typename Structure>
std::optional<Structure> structure_value(const CfRef& value, AXValueType type) {
  if (CFGetTypeID(value.get()) != AXValueGetTypeID()) return std::nullopt;
  Structure structure{};
  if (!AXValueGetValue(value.as<AXValueRef>(), type, &structure)) return std::nullopt;
  return structure;
}

bool is_usable(const WindowBounds& bounds) {
  return std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
         std::isfinite(bounds.height) && bounds.width > 0 && bounds.height > 0;
}

}  // namespace

// Objects are released in the reverse order of their making: size, position, window, application.
std::optional<WindowBounds> ax_window_bounds(int32_t pid) {
  auto deadline = std::make_shared<CommandDeadline>();
  deadline->bound_accessibility_requests();
  auto app_ref = CfRef::adopt(AXUIElementCreateApplication(pid));
  if (!app_ref) return std::nullopt;
  AxElement app(std::move(*app_ref), std::move(deadline));
  app.set_messaging_timeout(FOREGROUND_AX_TIMEOUT);

  std::optional<AxElement> window = frontmost_window(app);
  if (!window) return std::nullopt;
  window->set_messaging_timeout(FOREGROUND_AX_TIMEOUT);

  const auto position = copy_attribute(*window, POSITION_ATTRIBUTE);
  if (!position) return std::nullopt;
  const auto size = copy_attribute(*window, SIZE_ATTRIBUTE);
  if (!size) return std::nullopt;

  const std::optional<CGPoint> origin = structure_value<CGPoint>(*position, kAXValueTypeCGPoint);
  if (!origin) return std::nullopt;
  const std::optional<CGSize> extent = structure_value<CGSize>(*size, kAXValueTypeCGSize);
  if (!extent) return std::nullopt;

  const WindowBounds bounds{origin->x, origin->y, extent->width, extent->height};
  if (!is_usable(bounds)) return std::nullopt;
  return bounds;
}

}  // namespace kivo
