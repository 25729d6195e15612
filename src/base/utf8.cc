/*
 * Validation and repair both walk the bytes with character_at, whose sign tells a whole character
 * from an ill-formed prefix and whose magnitude tells how far to move. Validation stops at the
 * first negative answer, while repair writes one replacement for it and goes on. Trimming decodes
 * code points without checking lengths, so its text must already be valid.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace kivo {

namespace {

// Length of the well-formed character at the start of `bytes` (not empty), or, as a negative
// number, the length of the ill-formed prefix that one replacement stands for.
std::ptrdiff_t character_at(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::ptrdiff_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lower second byte would be an overlong form (E0 80 80 for U+0000); after ED, one above 9F
    // would make a surrogate (ED A0 80 is U+D800).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 80 to F0 8F would again be overlong, and F4 90 would start at U+110000.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  std::ptrdiff_t taken = 1;
  while (taken < length && static_cast<size_t>(taken) < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[static_cast<size_t>(taken)]);
    const bool fits = taken == 1 ? (byte >= low && byte <= high) : (byte & 0xC0) == 0x80;
    if (!fits) break;
    ++taken;
  }
  // The byte that did not fit is not counted, so it is examined next as a possible lead: E2 82 41
  // gives -2, and the 41 survives as "A".
  return taken == length ? length : -taken;
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Skip ASCII a word at a time: most text is mostly ASCII.
    while (bytes.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit means some byte is not ASCII; i stays put, and character_at steps up to that
      // byte.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    const std::ptrdiff_t step = character_at(bytes.substr(i));
    if (step < 0) return false;
    i += static_cast<size_t>(step);
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::ptrdiff_t step = character_at(bytes);
    if (step > 0) {
      text.append(bytes.substr(0, static_cast<size_t>(step)));
      bytes.remove_prefix(static_cast<size_t>(step));
    } else {
      text.append(REPLACEMENT_CHARACTER);
      bytes.remove_prefix(static_cast<size_t>(-step));
    }
  }
  return text;
}

bool is_unicode_white_space(uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
         code == 0x202F || code == 0x205F || code == 0x3000;
}

namespace {

// The code point that starts at `p` and its length. REQUIRES: valid UTF-8 at p.
uint32_t decode_at(const unsigned char* p, size_t* length) {
  if (p[0] < 0x80) {
    *length = 1;
    return p[0];
  }
  if (p[0] < 0xE0) {
    *length = 2;
    // For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  }
  if (p[0] < 0xF0) {
    *length = 3;
    return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  }
  *length = 4;
  return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length;
    if (!is_unicode_white_space(decode_at(data + begin, &length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Back up over continuation bytes to the lead: for a final E3 80 80 (U+3000), start moves from
    // the last 80 to E3.
    size_t start = end - 1;
    while (start > begin && (data[start] & 0xC0) == 0x80) --start;
    size_t length;
    if (!is_unicode_white_space(decode_at(data + start, &length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kivo
