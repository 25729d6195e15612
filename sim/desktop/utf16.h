// Text to and from UTF-16 units for the model, the scenario files and the logs.
//
// The simulation's own code, apart from the program's conversions (platform/cf_text): the
// simulation turns a scenario's text into the units that the program then converts back, so a
// fault shared by both would pass unseen.
#pragma once

#include <string>
#include <string_view>

namespace kivo_sim {

// Meant for UTF-8, as the JSON reader and the program give it.
std::u16string utf16_from_utf8(std::string_view text);

// Lossy: unpaired surrogates become U+FFFD. For the logs and the written-back scenario only.
std::string utf8_from_utf16_lossy(std::u16string_view units);

// True when every surrogate is paired.
bool is_valid_utf16(std::u16string_view units);

}  // namespace kivo_sim
