// Text to and from CFString: UTF-8 on our side, UTF-16 code units on the framework's. The
// conversion itself is base/utf16.h; this is the bridge to the framework's strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

// The longest string converted to text, counted as CFStringGetLength counts it.
inline constexpr CFIndex MAX_TEXT_UTF16_UNITS = 2'000'000;

// How many units are fetched from a string at a time: a long field is decoded piece by piece
// from a buffer that stays in the cache, never copied whole first.
inline constexpr CFIndex TEXT_CHUNK_UNITS = 8192;

// Why a value gives no text; the commands' reasons for each are in ax/vocabulary.h.
enum class TextFailure : uint8_t { NotAString, TooLong, BadEncoding };

// A new CFString holding `text`, owned by the caller. REQUIRES: text is valid UTF-8.
[[nodiscard]] Result<CfRef, CfFailure> cfstring_from_text(std::string_view text);

// The text of a borrowed, non-null value; fails unless it is a CFString of at most
// MAX_TEXT_UTF16_UNITS units that is well-formed UTF-16 (BadEncoding at any unpaired
// surrogate: nothing is substituted). The value is not released.
[[nodiscard]] Result<std::string, TextFailure> text_from_cfstring(CFTypeRef value);

}  // namespace kivo
