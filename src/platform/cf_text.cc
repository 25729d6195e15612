#include "platform/cf_text.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/utf16.h"

namespace kivo {

// The conversions work on the same 16-bit units as the framework.
static_assert(std::is_same_v<UniChar, uint16_t>);

Result<CfRef, CfFailure> cfstring_from_text(std::string_view text) {
  const std::vector<UniChar> units = utf16_from_utf8(text);
  return CfRef::adopt(
      CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
}

Result<std::string, TextFailure> text_from_cfstring(CFTypeRef value) {
  if (CFGetTypeID(value) != CFStringGetTypeID()) return fail(TextFailure::NotAString);
  auto* string = static_cast<CFStringRef>(value);
  const CFIndex length = CFStringGetLength(string);
  // Checked before any character is fetched, so that an oversized field costs nothing.
  if (length > MAX_TEXT_UTF16_UNITS) return fail(TextFailure::TooLong);
  std::string text;
  if (length <= 0) return text;
  // Room for the longest possible text (three bytes a unit): pages the text does not reach are
  // never touched, so they cost no memory.
  text.reserve(3 * static_cast<size_t>(length));
  UniChar chunk[TEXT_CHUNK_UNITS];
  CFIndex start = 0;
  while (start < length) {
    CFIndex count = std::min(length - start, TEXT_CHUNK_UNITS);
    CFStringGetCharacters(string, CFRangeMake(start, count), chunk);
    // A pair cut by the end of the chunk is decoded whole with the next one.
    if (start + count < length && is_high_surrogate(chunk[count - 1])) --count;
    if (!append_utf8_from_utf16(chunk, static_cast<size_t>(count), text)) {
      return fail(TextFailure::BadEncoding);
    }
    start += count;
  }
  return text;
}

}  // namespace kivo
