// UTF-8 validation and repair, and the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// True when the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD, as Unicode
// recommends (so a truncated character costs one replacement, a stray byte one each).
std::string replace_invalid_utf8(std::string_view bytes);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(uint32_t code);

// Removes the characters with the Unicode White_Space property from both ends.
// REQUIRES: text is valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kivo
