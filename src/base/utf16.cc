#include "base/utf16.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)
#include <emmintrin.h>
#endif

namespace kivo {

namespace {

constexpr uint16_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr uint16_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr uint16_t LOW_SURROGATE_LAST = 0xDFFF;
constexpr uint32_t FIRST_SUPPLEMENTARY = 0x10000;

// The multi-byte forms are stored as whole little-endian words, which Apple's and Linux's
// targets all are; a three-byte form writes a fourth byte that the next one overwrites.
static_assert(std::endian::native == std::endian::little);

constexpr size_t INVALID = SIZE_MAX;

// The UTF-8 form of the surrogate pair held in the low and high halves of a word.
// REQUIRES: the low half is a high surrogate and the high half a low one.
inline uint32_t pair_word(uint32_t pair) {
  const uint32_t code = ((pair & 0x3FF) << 10) + ((pair >> 16) & 0x3FF) + FIRST_SUPPLEMENTARY;
  return 0x808080F0 | (code >> 18) | ((code >> 4) & 0x3F00) | ((code << 10) & 0x3F0000) |
         ((code & 0x3F) << 24);
}

// Two pairs at once, one to each 32-bit half: emoji often come in runs.
inline uint64_t two_pair_words(uint64_t pairs) {
#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)
  // In vector lanes the masks are operands read from memory; as 64-bit words each one is an
  // immediate loaded into a register anew, which made this path a quarter slower.
  const __m128i x = _mm_cvtsi64_si128(static_cast<int64_t>(pairs));
  const __m128i ten_bits = _mm_set1_epi32(0x3FF);
  const __m128i six_bits = _mm_set1_epi32(0x3F);
  const __m128i code = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_and_si128(x, ten_bits), 10),
                                                   _mm_and_si128(_mm_srli_epi32(x, 16), ten_bits)),
                                     _mm_set1_epi32(static_cast<int>(FIRST_SUPPLEMENTARY)));
  const __m128i word = _mm_or_si128(
      _mm_or_si128(_mm_set1_epi32(static_cast<int>(0x808080F0)), _mm_srli_epi32(code, 18)),
      _mm_or_si128(
          _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(code, 12), six_bits), 8),
                       _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(code, 6), six_bits), 16)),
          _mm_slli_epi32(_mm_and_si128(code, six_bits), 24)));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(word));
#else
  constexpr uint64_t TEN_BITS = 0x000003FF000003FF;
  const uint64_t code = ((pairs & TEN_BITS) << 10) + ((pairs >> 16) & TEN_BITS) +
                        (uint64_t{FIRST_SUPPLEMENTARY} << 32 | FIRST_SUPPLEMENTARY);
  return 0x808080F0808080F0 | ((code >> 18) & 0x0000000700000007) |
         ((code >> 4) & 0x00003F0000003F00) | ((code << 10) & 0x003F0000003F0000) |
         ((code << 24) & 0x3F0000003F000000);
#endif
}

constexpr uint32_t PAIR_MASK = 0xFC00FC00;
constexpr uint32_t PAIR_BITS = 0xDC00D800;

// Writes the UTF-8 form of units [i, block_end), running on to finish a surrogate pair or a run
// of two that starts before block_end (at most UNITS_PAST_BLOCK units more); gives the index
// after the last unit written, or INVALID at an unpaired surrogate.
// REQUIRES: one byte of room beyond the output.
inline size_t encode_units(const uint16_t* units, size_t i, size_t block_end, size_t count,
                           unsigned char*& out) {
  // A local cursor: stores through unsigned char may alias anything, the caller's cursor too.
  unsigned char* p = out;
  while (i < block_end) {
    const uint32_t code = units[i];
    if (code < 0x80) {
      *p++ = static_cast<unsigned char>(code);
      ++i;
    } else if (code < 0x800) {
      const auto word = static_cast<uint16_t>(0x80C0 | (code >> 6) | ((code & 0x3F) << 8));
      std::memcpy(p, &word, 2);
      p += 2;
      ++i;
    } else if (code < HIGH_SURROGATE_FIRST || code > LOW_SURROGATE_LAST) {
      const uint32_t word =
          0x8080E0 | (code >> 12) | (((code >> 6) & 0x3F) << 8) | ((code & 0x3F) << 16);
      std::memcpy(p, &word, 4);
      p += 3;
      ++i;
    } else {
      // A surrogate: well-formed only as a high one directly followed by a low one, both of
      // which one masked comparison of the two units as a word tests.
      if (count - i >= 4) {
        uint64_t pairs;
        std::memcpy(&pairs, units + i, 8);
        if ((pairs & (uint64_t{PAIR_MASK} << 32 | PAIR_MASK)) ==
            (uint64_t{PAIR_BITS} << 32 | PAIR_BITS)) {
          const uint64_t words = two_pair_words(pairs);
          std::memcpy(p, &words, 8);
          p += 8;
          i += 4;
          continue;
        }
      }
      if (count - i < 2) return INVALID;
      uint32_t pair;
      std::memcpy(&pair, units + i, 4);
      if ((pair & PAIR_MASK) != PAIR_BITS) return INVALID;
      const uint32_t word = pair_word(pair);
      std::memcpy(p, &word, 4);
      p += 4;
      i += 2;
    }
  }
  out = p;
  return i;
}
constexpr size_t UNITS_PAST_BLOCK = 3;

// Output is gathered in a small buffer so that the text is written once, never zero-filled
// first.
constexpr size_t OUT_BUFFER_SIZE = 4096;
// Units that fit no block path are encoded one at a time, this many at once, so that text that
// mixes emoji with spaces does not test a block for every few units.
constexpr size_t MIXED_RUN = 32;
// A block never writes more than this: at most three bytes for each unit it takes, including
// those past its end, and one of slack for the overlapping four-byte stores.
constexpr size_t LARGEST_BLOCK_OUTPUT = 3 * (MIXED_RUN + UNITS_PAST_BLOCK) + 1;

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)

// Eight units of three bytes each, written as overlapping four-byte words.
// REQUIRES: every unit is at least 0x800 and none is a surrogate; four bytes of room beyond 24.
inline void encode_three_byte_block(const __m128i v, unsigned char* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i six_bits = _mm_set1_epi32(0x3F);
  const __m128i marks = _mm_set1_epi32(0x8080E0);
  alignas(16) uint32_t words[8];
  const __m128i halves[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
  for (size_t half = 0; half < 2; ++half) {
    const __m128i x = halves[half];
    const __m128i lead = _mm_srli_epi32(x, 12);
    const __m128i middle = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(x, 6), six_bits), 8);
    const __m128i last = _mm_slli_epi32(_mm_and_si128(x, six_bits), 16);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4 * half),
                    _mm_or_si128(marks, _mm_or_si128(lead, _mm_or_si128(middle, last))));
  }
  for (size_t k = 0; k < 8; ++k) std::memcpy(p + 3 * k, &words[k], 4);
}

// Encodes the block of units that starts at `i` into `p`; gives the index after it, or INVALID.
inline size_t encode_block(const uint16_t* units, size_t i, size_t count, unsigned char*& p) {
  const __m128i ascii_bits = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i above_7ff = _mm_set1_epi16(static_cast<int16_t>(0x7FF ^ 0x8000));
  const __m128i surrogate_bits = _mm_set1_epi16(static_cast<int16_t>(0xF800));
  const __m128i surrogate_base = _mm_set1_epi16(static_cast<int16_t>(0xD800));
  if (count - i < 8) return encode_units(units, i, count, count, p);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, ascii_bits), _mm_setzero_si128())) ==
      0xFFFF) {
    // ASCII runs go sixteen units a store when the next eight are ASCII too.
    if (count - i >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(w, ascii_bits), _mm_setzero_si128())) ==
          0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, w));
        p += 16;
        return i + 16;
      }
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    p += 8;
    return i + 8;
  }
  const bool all_three_byte =
      _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_xor_si128(v, bias), above_7ff)) == 0xFFFF &&
      _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogate_base)) == 0;
  if (all_three_byte) {
    encode_three_byte_block(v, p);
    p += 24;
    return i + 8;
  }
  return encode_units(units, i, std::min(count, i + MIXED_RUN), count, p);
}

#else

// ASCII runs, the bulk of most text, are tested and narrowed a block of units at a time.
constexpr size_t ASCII_BLOCK = 16;

inline bool ascii_block(const uint16_t* units) {
  uint64_t words[ASCII_BLOCK / 4];
  std::memcpy(words, units, sizeof words);
  uint64_t any = 0;
  for (uint64_t word : words) any |= word;
  return (any & 0xFF80FF80FF80FF80ULL) == 0;
}

// REQUIRES: ascii_block(units).
inline void narrow_ascii_block(const uint16_t* units, unsigned char* out) {
  for (size_t i = 0; i < ASCII_BLOCK; ++i) out[i] = static_cast<unsigned char>(units[i]);
}

// Encodes the block of units that starts at `i` into `p`; gives the index after it, or INVALID.
inline size_t encode_block(const uint16_t* units, size_t i, size_t count, unsigned char*& p) {
  if (count - i >= ASCII_BLOCK && ascii_block(units + i)) {
    narrow_ascii_block(units + i, p);
    p += ASCII_BLOCK;
    return i + ASCII_BLOCK;
  }
  return encode_units(units, i, std::min(count, i + ASCII_BLOCK), count, p);
}

#endif

}  // namespace

bool append_utf8_from_utf16(const uint16_t* units, size_t count, std::string& out) {
  unsigned char buffer[OUT_BUFFER_SIZE];
  unsigned char* p = buffer;
  size_t i = 0;
  while (i < count) {
    if (p + LARGEST_BLOCK_OUTPUT > buffer + OUT_BUFFER_SIZE) {
      out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(p - buffer));
      p = buffer;
    }
    i = encode_block(units, i, count, p);
    if (i == INVALID) return false;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(p - buffer));
  return true;
}

std::optional<std::string> utf8_from_utf16(const uint16_t* units, size_t count) {
  // One pass, decoding and checking together, into room for the longest possible text (three
  // bytes a unit): pages the text does not reach are never touched, so they cost no memory.
  std::string text;
  text.reserve(3 * count);
  if (!append_utf8_from_utf16(units, count, text)) return std::nullopt;
  return text;
}

std::vector<uint16_t> utf16_from_utf8(std::string_view text) {
  // A UTF-8 text never has more UTF-16 units than bytes.
  std::vector<uint16_t> units(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  uint16_t* out = units.data();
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
      *out++ = static_cast<uint16_t>(HIGH_SURROGATE_FIRST + (code >> 10));
      *out++ = static_cast<uint16_t>(LOW_SURROGATE_FIRST + (code & 0x3FF));
    } else {
      *out++ = static_cast<uint16_t>(code);
    }
  }
  units.resize(static_cast<size_t>(out - units.data()));
  return units;
}

}  // namespace kivo
