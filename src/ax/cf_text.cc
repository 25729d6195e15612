#include "ax/cf_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kivo {

namespace {

constexpr UniChar HIGH_SURROGATE_FIRST = 0xD800;
constexpr UniChar HIGH_SURROGATE_LAST = 0xDBFF;
constexpr UniChar LOW_SURROGATE_FIRST = 0xDC00;
constexpr UniChar LOW_SURROGATE_LAST = 0xDFFF;
constexpr uint32_t FIRST_SUPPLEMENTARY = 0x10000;

constexpr bool is_high_surrogate(UniChar unit) {
  return unit >= HIGH_SURROGATE_FIRST && unit <= HIGH_SURROGATE_LAST;
}
constexpr bool is_low_surrogate(UniChar unit) {
  return unit >= LOW_SURROGATE_FIRST && unit <= LOW_SURROGATE_LAST;
}

// True when the four units starting at `units` are all ASCII.
inline bool four_ascii(const UniChar* units) {
  uint64_t word;
  std::memcpy(&word, units, sizeof word);
  return (word & 0xFF80FF80FF80FF80ULL) == 0;
}

// The UTF-8 size of well-formed units, or SIZE_MAX when a surrogate is unpaired.
size_t utf8_size(const UniChar* units, size_t count) {
  size_t size = 0;
  size_t i = 0;
  while (i < count) {
    if (count - i >= 4 && four_ascii(units + i)) {
      size += 4;
      i += 4;
      continue;
    }
    const UniChar unit = units[i];
    if (unit < 0x80) {
      size += 1;
    } else if (unit < 0x800) {
      size += 2;
    } else if (unit < HIGH_SURROGATE_FIRST || unit > LOW_SURROGATE_LAST) {
      size += 3;
    } else if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
      size += 4;
      ++i;
    } else {
      return SIZE_MAX;
    }
    ++i;
  }
  return size;
}

// REQUIRES: the units are well-formed and `out` has room for their UTF-8 form.
void encode_utf8(const UniChar* units, size_t count, char* out) {
  auto* p = reinterpret_cast<unsigned char*>(out);
  size_t i = 0;
  while (i < count) {
    if (count - i >= 4 && four_ascii(units + i)) {
      p[0] = static_cast<unsigned char>(units[i]);
      p[1] = static_cast<unsigned char>(units[i + 1]);
      p[2] = static_cast<unsigned char>(units[i + 2]);
      p[3] = static_cast<unsigned char>(units[i + 3]);
      p += 4;
      i += 4;
      continue;
    }
    uint32_t code = units[i++];
    if (code < 0x80) {
      *p++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (code >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (is_high_surrogate(static_cast<UniChar>(code))) {
      code = FIRST_SUPPLEMENTARY + ((code - HIGH_SURROGATE_FIRST) << 10) +
             (units[i++] - LOW_SURROGATE_FIRST);
      *p++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xE0 | (code >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
  }
}

}  // namespace

Result<std::string> utf8_from_utf16(const UniChar* units, size_t count) {
  const size_t size = utf8_size(units, count);
  if (size == SIZE_MAX) return fail(std::string(BAD_ENCODING_TEXT));
  std::string text(size, '\0');
  encode_utf8(units, count, text.data());
  return text;
}

std::vector<UniChar> utf16_from_utf8(std::string_view text) {
  // A UTF-8 text never has more UTF-16 units than bytes.
  std::vector<UniChar> units(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  UniChar* out = units.data();
  while (p < end) {
    const unsigned char lead = *p;
    uint32_t code;
    if (lead < 0x80) {
      code = lead;
      p += 1;
    } else if (lead < 0xE0) {
      code = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead < 0xF0) {
      code = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else {
      code =
          ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      p += 4;
    }
    if (code >= FIRST_SUPPLEMENTARY) {
      code -= FIRST_SUPPLEMENTARY;
      *out++ = static_cast<UniChar>(HIGH_SURROGATE_FIRST + (code >> 10));
      *out++ = static_cast<UniChar>(LOW_SURROGATE_FIRST + (code & 0x3FF));
    } else {
      *out++ = static_cast<UniChar>(code);
    }
  }
  units.resize(static_cast<size_t>(out - units.data()));
  return units;
}

Result<CfRef> cfstring_from_text(std::string_view text) {
  const std::vector<UniChar> units = utf16_from_utf8(text);
  return require_non_null(
      CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
}

Result<std::string> text_from_cfstring(CFTypeRef value) {
  if (CFGetTypeID(value) != CFStringGetTypeID()) return fail(std::string(NOT_TEXT_TEXT));
  auto* string = static_cast<CFStringRef>(value);
  const CFIndex length = CFStringGetLength(string);
  // Checked before any character is fetched, so that an oversized field costs nothing.
  if (length > MAX_TEXT_UTF16_UNITS) return fail(std::string(TOO_LONG_TEXT));
  if (length <= 0) return std::string();
  std::vector<UniChar> units(static_cast<size_t>(length));
  CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
  return utf8_from_utf16(units.data(), units.size());
}

}  // namespace kivo
