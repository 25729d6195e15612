/*
 * Converts text between UTF-8 and the UTF-16 units of a CFString. Reading out goes from
 * text_from_cfstring, which checks type and length, to utf8_from_utf16, which measures and
 * validates the units in one pass and writes them in a second. The writing pass repeats no checks,
 * so it must never run on units the first pass refused. Going in, cfstring_from_text decodes the
 * bytes into a temporary vector and has a CFString made from it.
 */
#include "ax/cf_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ASCII runs, the bulk of most text, are tested and narrowed a block of units at a time.
constexpr size_t ASCII_BLOCK = 16;

#if defined(__SSE2__)

// True when all sixteen units are below 0x80. The OR keeps a bit set in either half, and the mask
// drops the seven ASCII bits: 0x0041 leaves 0, while 0x00E9 leaves 0x0080 and fails the
// comparison. The loads need no alignment, but sixteen units must be readable.
inline bool ascii_block(const UniChar* units) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  const __m128i above_ascii =
      _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(above_ascii, _mm_setzero_si128())) == 0xFFFF;
}

// REQUIRES: ascii_block(units).
inline void narrow_ascii_block(const UniChar* units, unsigned char* out) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  // The pack clamps each unit, taken as signed, to 0..255. Units below 0x80 pass unchanged; one
  // such as 0x0141 would come out as 0xFF, hence the precondition.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
}

#else

// The same test four units to a word: the mask repeats 0xFF80 once for each unit. The memcpy
// avoids any demand on the alignment of the units.
inline bool ascii_block(const UniChar* units) {
  uint64_t words[ASCII_BLOCK / 4];
  std::memcpy(words, units, sizeof words);
  uint64_t any = 0;
  for (uint64_t word : words) any |= word;
  return (any & 0xFF80FF80FF80FF80ULL) == 0;
}

// REQUIRES: ascii_block(units).
inline void narrow_ascii_block(const UniChar* units, unsigned char* out) {
  for (size_t i = 0; i < ASCII_BLOCK; ++i) out[i] = static_cast<unsigned char>(units[i]);
}

#endif

// The UTF-8 size of well-formed units, or SIZE_MAX when a surrogate is unpaired.
size_t utf8_size(const UniChar* units, size_t count) {
  size_t size = 0;
  size_t i = 0;
  while (i < count) {
    if (count - i >= ASCII_BLOCK && ascii_block(units + i)) {
      size += ASCII_BLOCK;
      i += ASCII_BLOCK;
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
      // A pair is two units but one four-byte character, so the index moves twice. The bound is
      // tested before the next unit is read, so a high surrogate at the very end counts as
      // unpaired.
      size += 4;
      ++i;
    } else {
      return SIZE_MAX;
    }
    ++i;
  }
  return size;
}

// Appends the UTF-8 form of well-formed units to `out`, through a small buffer so that the
// result is written once, never zero-filled first. REQUIRES: the units are well-formed.
void append_utf8(const UniChar* units, size_t count, std::string& out) {
  constexpr size_t BUFFER_SIZE = 4096;
  // A block of units never writes more than this: three bytes a unit, one more when a block
  // ends inside a surrogate pair.
  constexpr size_t LARGEST_BLOCK = 3 * ASCII_BLOCK + 1;
  unsigned char buffer[BUFFER_SIZE];
  unsigned char* p = buffer;
  size_t i = 0;
  while (i < count) {
    // Room for the largest block is made before each block, so the writes below need no bounds
    // checks of their own.
    if (p + LARGEST_BLOCK > buffer + BUFFER_SIZE) {
      out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(p - buffer));
      p = buffer;
    }
    if (count - i >= ASCII_BLOCK && ascii_block(units + i)) {
      narrow_ascii_block(units + i, p);
      p += ASCII_BLOCK;
      i += ASCII_BLOCK;
      continue;
    }
    // The inner loop can pass block_end by one unit when the last one starts a pair. The worst
    // case is fifteen three-byte units and then a pair: 15 * 3 + 4 = 49 bytes, which is
    // LARGEST_BLOCK.
    const size_t block_end = std::min(count, i + ASCII_BLOCK);
    while (i < block_end) {
      uint32_t code = units[i++];
      if (code < 0x80) {
        *p++ = static_cast<unsigned char>(code);
      } else if (code < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (code >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
      } else if (is_high_surrogate(static_cast<UniChar>(code))) {
        // Each surrogate carries ten bits. For 0xD83D 0xDE00: 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The low unit is taken without a check, relying on utf8_size having accepted the
        // text.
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
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(p - buffer));
}

}  // namespace

Result<std::string> utf8_from_utf16(const UniChar* units, size_t count) {
  // Gives both the verdict on the surrogates and the exact size, so the reserve below is enough
  // and the appends never have to grow the string.
  const size_t size = utf8_size(units, count);
  if (size == SIZE_MAX) return fail(std::string(BAD_ENCODING_TEXT));
  std::string text;
  text.reserve(size);
  append_utf8(units, count, text);
  return text;
}

// REQUIRES: `text` is well-formed UTF-8. The lead byte alone decides how many bytes are read, and
// continuation bytes are masked without being checked.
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
      // What remains fits in twenty bits, split ten and ten: 0x1F600 becomes 0xF600, giving 0xD800
      // + 0x3D and 0xDC00 + 0x200.
      code -= FIRST_SUPPLEMENTARY;
      *out++ = static_cast<UniChar>(HIGH_SURROGATE_FIRST + (code >> 10));
      *out++ = static_cast<UniChar>(LOW_SURROGATE_FIRST + (code & 0x3FF));
    } else {
      *out++ = static_cast<UniChar>(code);
    }
  }
  // Cuts off the units that multi-byte characters left unused: a two-byte character fills one unit
  // of the two set aside.
  units.resize(static_cast<size_t>(out - units.data()));
  return units;
}

Result<CfRef> cfstring_from_text(std::string_view text) {
  const std::vector<UniChar> units = utf16_from_utf8(text);
  // The CFString copies the characters, so the vector may be freed on return.
  return require_non_null(
      CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
}

// REQUIRES: `value` is not null, since CFGetTypeID cannot take null. The value stays with the
// caller. The type is checked before the cast because an attribute may hold something other than a
// string.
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
