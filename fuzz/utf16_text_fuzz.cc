// UTF-16 to text and back, directly and over the simulated CFString: well-formed units decode
// to the same characters and encode back unit for unit; any unpaired surrogate fails with the
// encoding error and nothing else, also where the string's chunks end inside the input; text
// encodes and decodes back byte for byte. Every string made on the way is released.
//
// Input: the bytes as UTF-16 code units (little-endian pairs), and as UTF-8 text when valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "base/utf8.h"
#include "fuzz/require.h"
#include "platform/cf_text.h"
#include "tests/support/sim_accounting.h"

namespace {

using kivo_fuzz::require;
using kivo_test::live_objects;

// The characters of the units, or nothing when a surrogate is unpaired.
std::optional<std::vector<uint32_t>> reference_decode_utf16(const std::vector<UniChar>& units) {
  std::vector<uint32_t> code_points;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      code_points.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      code_points.push_back(unit);
    }
  }
  return code_points;
}

// REQUIRES: valid UTF-8.
std::vector<uint32_t> reference_decode_utf8(std::string_view text) {
  std::vector<uint32_t> code_points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
    code_points.push_back(code);
    i += length;
  }
  return code_points;
}

std::vector<UniChar> units_of(CFStringRef string) {
  std::vector<UniChar> units(static_cast<size_t>(CFStringGetLength(string)));
  CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
  return units;
}

// The units over a CFString decode as they do directly, after `pad` units of ASCII.
void check_through_cfstring(const std::vector<UniChar>& units,
                            const std::optional<std::string>& text, size_t pad) {
  std::vector<UniChar> padded(pad, 'a');
  padded.insert(padded.end(), units.begin(), units.end());
  const kivo::CfRef string =
      std::move(kivo::CfRef::adopt(CFStringCreateWithCharacters(
                                       nullptr, padded.data(), static_cast<CFIndex>(padded.size())))
                    .value());
  const auto through_cf = kivo::text_from_cfstring(string.get());
  require(through_cf.ok() == text.has_value());
  if (through_cf.ok()) require(*through_cf == std::string(pad, 'a') + *text);
  if (!through_cf.ok()) require(through_cf.error() == kivo::TextFailure::BadEncoding);
}

void check_units(const std::vector<UniChar>& units) {
  const auto expected = reference_decode_utf16(units);
  const auto text = kivo::utf8_from_utf16(units.data(), units.size());
  check_through_cfstring(units, text, 0);
  // Padded so that the first chunk ends in the middle of the input.
  const auto chunk = static_cast<size_t>(kivo::TEXT_CHUNK_UNITS);
  check_through_cfstring(units, text, chunk - (units.size() / 2) % chunk);
  if (!expected) {
    require(!text);
    return;
  }
  require(text.has_value());
  require(kivo::is_valid_utf8(*text));
  require(reference_decode_utf8(*text) == *expected);
  require(kivo::utf16_from_utf8(*text) == units);
  const auto string = kivo::cfstring_from_text(*text);
  require(string.ok());
  require(units_of(string->as<CFStringRef>()) == units);
}

void check_text(std::string_view text) {
  const std::vector<UniChar> units = kivo::utf16_from_utf8(text);
  const auto back = kivo::utf8_from_utf16(units.data(), units.size());
  require(back && *back == text);
  const auto string = kivo::cfstring_from_text(text);
  require(string.ok());
  const auto through_cf = kivo::text_from_cfstring(string->get());
  require(through_cf.ok() && *through_cf == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t before = live_objects();
  std::vector<UniChar> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  check_units(units);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kivo::is_valid_utf8(text)) check_text(text);
  require(live_objects() == before);
  return 0;
}
