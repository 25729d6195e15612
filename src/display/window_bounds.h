// Where the frontmost application's window lies on screen, asked of the accessibility API and,
// failing that, of the window server's list of on-screen windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ax/messaging.h"
#include "base/result.h"
#include "protocol/command.h"

namespace kivo {

// Top-left corner and size in the global display space both sources report (points, origin at
// the main display's top-left corner, y downwards); passed on unchanged.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// What the application and its window may take to answer one accessibility request, so that
// an application that does not answer hands over to the window list quickly.
inline constexpr MessagingTimeout FOREGROUND_AX_TIMEOUT{0.2f};

// Smaller windows in the list are palettes, badges and the like, not the application's window.
// The accessibility route needs no such guard: it names the window itself.
inline constexpr double MIN_LISTED_WINDOW_SIDE = 120.0;

inline constexpr std::string_view NOT_LISTED_TEXT =
    "foreground window is not listed by the window server";

// The focused (else the main) window of the application with this pid, through the
// accessibility API, within the command's time (CommandDeadline), which starts here. Nothing is
// said about why it failed: the caller only falls back.
[[nodiscard]] std::optional<WindowBounds> ax_window_bounds(int32_t pid);

// The first on-screen, opaque enough, normal-layer window of that pid, at least
// MIN_LISTED_WINDOW_SIDE on each side, in the window server's order.
[[nodiscard]] Result<WindowBounds, CommandError> listed_window_bounds(int32_t pid);

}  // namespace kivo
