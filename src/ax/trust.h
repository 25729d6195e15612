// The reason both text commands give when the process is not trusted for Accessibility.
#pragma once

#include <string_view>

namespace kivo {

inline constexpr std::string_view NOT_TRUSTED_REASON = "accessibility not granted";

}  // namespace kivo
