// Key names of gesture texts (in the style of KeyboardEvent.code) and their macOS virtual key
// codes (the Carbon kVK_ constants: physical positions of the ANSI layout).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {

using KeyCode = uint16_t;

// The code of "Space" (kVK_Space), which the recogniser and the timer treat specially.
inline constexpr KeyCode SPACE_KEY_CODE = 49;

// The code of a name, compared byte for byte over the whole name; nothing for any other name.
// Allocation-free and constant time: it is called on the key-event path under the state lock.
std::optional<KeyCode> key_code_for_name(std::string_view name);

}  // namespace kivo
