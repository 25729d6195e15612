// Turning bytes of unknown encoding into valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD, as Unicode
// recommends (so a truncated character costs one replacement, a stray byte one each).
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace kivo
