// UTF-16 code units to and from UTF-8, strictly: nothing ill-formed is ever substituted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// True for a unit that is well-formed only when a low surrogate follows it.
constexpr bool is_high_surrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Appends the UTF-8 form of the units to `out`; false at an unpaired surrogate, `out` then
// holding part of the text. A high surrogate as the last unit is unpaired, so a text decoded in
// pieces ends each piece but the last before such a unit.
[[nodiscard]] bool append_utf8_from_utf16(const uint16_t* units, size_t count, std::string& out);

// The UTF-8 form of the units; none when any surrogate is unpaired.
[[nodiscard]] std::optional<std::string> utf8_from_utf16(const uint16_t* units, size_t count);

// Encoding, characters above U+FFFF as surrogate pairs. REQUIRES: text is valid UTF-8.
std::vector<uint16_t> utf16_from_utf8(std::string_view text);

}  // namespace kivo
