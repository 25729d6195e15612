// What the user is working in: the frontmost application, from the shared workspace, and the
// accessibility element that has keyboard focus in it. Nothing is cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ax/ax_element.h"
#include "ax/messaging.h"
#include "ax/vocabulary.h"
#include "base/result.h"

namespace kivo {

inline constexpr MessagingTimeout FOCUS_MESSAGING_TIMEOUT{1.0f};
inline constexpr int FOCUS_ATTEMPTS = 6;
inline constexpr std::chrono::milliseconds FOCUS_RETRY_DELAY{50};

// Every query of the workspace first lets this thread's run loop handle what is pending, so
// that the workspace knows of a change of application.

// The frontmost application's process id; only values above 0 are accepted.
[[nodiscard]] Result<int32_t> frontmost_pid();

// The frontmost application as one answer of the workspace: its process id (above 0) and its
// bundle identifier, as frontmost_bundle_id gives it, taken from the same running application.
struct FrontmostApp {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
};
[[nodiscard]] Result<FrontmostApp> frontmost_app();

// The frontmost application's bundle identifier, with U+FFFD in place of bytes that are not
// UTF-8; none when there is no application or no identifier. Never an error.
std::optional<std::string> frontmost_bundle_id();

// The focused element of the frontmost application, owned by the caller. Starts the command's
// deadline (CommandDeadline), which holds every request to the application and to the elements
// read from it, and bounds every accessibility request of the process. Switches the
// application's AXManualAccessibility and AXEnhancedUserInterface on and leaves them so; waits up
// to FOCUS_ATTEMPTS reads, FOCUS_RETRY_DELAY apart, and gives up if another application comes
// to the front meanwhile, the application let a request wait out its timeout, or the command's
// time is up.
[[nodiscard]] Result<AxElement> focused_element();

}  // namespace kivo
