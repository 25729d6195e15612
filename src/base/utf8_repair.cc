#include "base/utf8_repair.h"

#include <cstddef>

namespace kivo {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed character at the start of `bytes`, or, as a negative number, the
// length of the ill-formed prefix that one replacement stands for.
std::ptrdiff_t character_at(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::ptrdiff_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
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
  return taken == length ? length : -taken;
}

}  // namespace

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

}  // namespace kivo
