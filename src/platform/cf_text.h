// Text to and from CFString: UTF-8 on our side, UTF-16 code units on the framework's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

// The longest string converted to text, counted as CFStringGetLength counts it.
inline constexpr CFIndex MAX_TEXT_UTF16_UNITS = 2'000'000;

inline constexpr std::string_view NOT_TEXT_TEXT = "输入框未提供文本内容。";
inline constexpr std::string_view TOO_LONG_TEXT = "输入框内容过长。";
inline constexpr std::string_view BAD_ENCODING_TEXT = "输入框文字编码无效。";

// A new CFString holding `text`, owned by the caller. REQUIRES: text is valid UTF-8.
[[nodiscard]] Result<CfRef> cfstring_from_text(std::string_view text);

// The text of a borrowed, non-null value; fails unless it is a CFString of at most
// MAX_TEXT_UTF16_UNITS units that is well-formed UTF-16. The value is not released.
[[nodiscard]] Result<std::string> text_from_cfstring(CFTypeRef value);

// Strict decoding: any unpaired surrogate fails with BAD_ENCODING_TEXT. Never substitutes.
[[nodiscard]] Result<std::string> utf8_from_utf16(const UniChar* units, size_t count);

// Encoding, characters above U+FFFF as surrogate pairs. REQUIRES: text is valid UTF-8.
std::vector<UniChar> utf16_from_utf8(std::string_view text);

}  // namespace kivo
