// json_number over every double: the words NaN, inf and -inf for the values that are not finite;
// otherwise plain positional digits (no exponent, no '+', no leading zeros, a fraction only
// when there is one) that read back as exactly the same double, sign of zero included, with no
// more significant digits than the shortest form that reads back.
//
// Input: the double's bits in the first eight bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "fuzz/require.h"
#include "protocol/json.h"

namespace {

using kivo_fuzz::require;

// Significant digits of a positional number: without sign, point and leading or trailing zeros.
size_t significant_digits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  return digits.find_last_not_of('0') - first + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  const std::string text = kivo::json_number(value);
  if (std::isnan(value)) {
    require(text == "NaN");
    return 0;
  }
  if (std::isinf(value)) {
    require(text == (value < 0 ? "-inf" : "inf"));
    return 0;
  }
  static const std::regex POSITIONAL(R"re(-?(0|[1-9][0-9]*)(\.[0-9]*[1-9])?)re");
  require(std::regex_match(text, POSITIONAL));
  const double back = std::strtod(text.c_str(), nullptr);
  require(std::memcmp(&back, &value, sizeof value) == 0);
  // The shortest digits in scientific form read back too; positional ones may not need more.
  char shortest[64];
  for (int precision = 0; precision <= 17; ++precision) {
    std::snprintf(shortest, sizeof shortest, "%.*e", precision, value);
    if (std::strtod(shortest, nullptr) == value) {
      require(significant_digits(text) <= static_cast<size_t>(precision) + 1);
      break;
    }
  }
  return 0;
}
