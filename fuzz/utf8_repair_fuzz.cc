// The repair of bundle identifiers that are not UTF-8, against the definition it follows: at
// each position a well-formed character is kept; otherwise the longest run of bytes that is
// still the start of some well-formed character (at least one byte) becomes one U+FFFD. The
// result is always UTF-8, and UTF-8 input comes back unchanged. Which bytes form a character is
// asked of the JSON library's own UTF-8 check, since validation and repair share their reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz/require.h"

namespace {

using kivo_fuzz::require;

// True when the bytes are exactly one well-formed character.
bool one_character(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 4) return false;
  if (static_cast<unsigned char>(bytes[0]) < 0x80) return bytes.size() == 1;
  // After a lead byte above ASCII one character goes on with bytes 0x80-0xBF only, which can
  // neither end nor escape a JSON literal; whether they are well-formed is the library's word.
  for (char byte : bytes.substr(1)) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) return false;
  }
  return nlohmann::json::parse("\"" + std::string(bytes) + "\"", nullptr, false).is_string();
}

// True when some continuation bytes complete `start` into one well-formed character.
bool starts_a_character(std::string_view start) {
  // The second byte's allowed range depends on the lead; these cover every range's ends.
  constexpr unsigned char SECOND[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  for (size_t length = start.size(); length <= 4; ++length) {
    for (unsigned char second : SECOND) {
      std::string candidate(start);
      while (candidate.size() < length) {
        candidate.push_back(static_cast<char>(candidate.size() == 1 ? second : 0x80));
      }
      if (candidate.size() == length && one_character(candidate)) return true;
    }
  }
  return false;
}

std::string reference_repair(std::string_view bytes) {
  std::string text;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t kept = 0;
    for (size_t length = 1; length <= 4 && at + length <= bytes.size(); ++length) {
      if (one_character(bytes.substr(at, length))) {
        kept = length;
        break;
      }
    }
    if (kept > 0) {
      text.append(bytes.substr(at, kept));
      at += kept;
      continue;
    }
    size_t replaced = 1;
    while (replaced < 3 && at + replaced < bytes.size() &&
           starts_a_character(bytes.substr(at, replaced + 1))) {
      ++replaced;
    }
    text.append("\xEF\xBF\xBD");
    at += replaced;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = kivo::replace_invalid_utf8(bytes);
  require(kivo::is_valid_utf8(text));
  if (kivo::is_valid_utf8(bytes)) require(text == bytes);
  require(text == reference_repair(bytes));
  return 0;
}
