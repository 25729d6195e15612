#include "protocol/json.h"

#include <cmath>
#include <cstring>

#include "base/shortest_decimal.h"

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)
#include <emmintrin.h>
#endif

namespace kivo {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

std::string_view json_escape(unsigned char byte, char (&scratch)[6]) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte >= 0x20) return {};
  scratch[0] = '\\';
  scratch[1] = 'u';
  scratch[2] = '0';
  scratch[3] = '0';
  scratch[4] = HEX_DIGITS[byte >> 4];
  scratch[5] = HEX_DIGITS[byte & 0xF];
  return {scratch, 6};
}

namespace {

// Where the run of bytes that need no escape, from `i` on, ends; a byte at a time, for what is
// left after the last whole block.
size_t clean_tail(const char* data, size_t i, size_t size) {
  while (i < size) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') break;
    ++i;
  }
  return i;
}

}  // namespace

#if defined(__SSE2__) && !defined(KIVO_NO_SIMD)

// Sixteen bytes at a time.
size_t json_unescaped_prefix(const char* data, size_t size) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  size_t i = 0;
  while (size - i >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Unsigned chunk <= 0x1F exactly where max(chunk, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, last_control), last_control);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
  return clean_tail(data, i, size);
}

#else

namespace {

// True when one of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'.
inline bool word_needs_escape(uint64_t word) {
  constexpr uint64_t ONES = 0x0101010101010101ULL;
  constexpr uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  const uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
  return (below_space | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) != 0;
}

}  // namespace

// A machine word at a time.
size_t json_unescaped_prefix(const char* data, size_t size) {
  size_t i = 0;
  while (size - i >= 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word_needs_escape(word)) break;
    i += 8;
  }
  return clean_tail(data, i, size);
}

#endif

size_t json_string_size(std::string_view text) {
  size_t size = 0;
  emit_json_string(text, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

JsonText json_string(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  emit_json_string(text, [&](std::string_view piece) { literal.append(piece); });
  return JsonText(std::move(literal));
}

std::string_view json_bool(bool value) { return value ? "true" : "false"; }

std::string json_int(int32_t value) { return std::to_string(value); }

std::string json_uint8(uint8_t value) { return std::to_string(value); }

std::string json_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  const std::string digits = positional(shortest_decimal(std::fabs(value)));
  return value < 0 ? "-" + digits : digits;
}

}  // namespace kivo
