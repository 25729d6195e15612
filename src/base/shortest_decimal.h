// The fewest significant decimal digits that read back as a given float or double: the digits
// std::to_chars gives, which Apple's libc++ provides for floating point only from macOS 13.3.
// Header only, so that the simulated desktop renders its numbers with it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace kivo {

// d1.d2d3... * 10^exponent, without trailing zeros.
struct Decimal {
  uint64_t digits = 0;  // the first digit is not zero unless the value is zero
  int exponent = 0;
};

namespace shortest_decimal_detail {

template <typename T>
T read(const char* text) {
  if constexpr (std::is_same_v<T, float>) {
    return std::strtof(text, nullptr);
  } else {
    return std::strtod(text, nullptr);
  }
}

// "d.ddde<exponent>"
template <typename T>
T read_back(const Decimal& decimal) {
  char text[48];
  const std::string digits = std::to_string(decimal.digits);
  std::snprintf(text, sizeof text, "%c.%se%d", digits[0], digits.c_str() + 1, decimal.exponent);
  return read<T>(text);
}

inline uint64_t power_of_ten(int n) {
  uint64_t power = 1;
  while (n-- > 0) power *= 10;
  return power;
}

inline Decimal without_trailing_zeros(Decimal decimal) {
  while (decimal.digits != 0 && decimal.digits % 10 == 0) decimal.digits /= 10;
  return decimal;
}

}  // namespace shortest_decimal_detail

// REQUIRES: magnitude is finite and not negative.
//
// For each count of digits, the correctly rounded decimal (snprintf's) is the nearest candidate,
// and the only other one that can read back is its neighbour on the other side of the value,
// where the rounding interval is wider (above a power of two). Where both read back, the nearer
// wins, as with std::to_chars.
template <typename T>
Decimal shortest_decimal(T magnitude) {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
  using shortest_decimal_detail::power_of_ten;
  using shortest_decimal_detail::read;
  using shortest_decimal_detail::read_back;
  using shortest_decimal_detail::without_trailing_zeros;
  for (int count = 1;; ++count) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", count - 1, static_cast<double>(magnitude));
    Decimal nearest;
    const char* exponent = std::strchr(text, 'e');
    for (const char* c = text; c != exponent; ++c) {
      if (*c != '.') nearest.digits = nearest.digits * 10 + static_cast<uint64_t>(*c - '0');
    }
    nearest.exponent = std::atoi(exponent + 1);
    const T back = read<T>(text);
    if (back == magnitude) return without_trailing_zeros(nearest);

    Decimal other = nearest;
    const uint64_t lowest = power_of_ten(count - 1);
    if (back < magnitude) {
      if (++other.digits == lowest * 10) {
        other.digits = lowest;
        ++other.exponent;
      }
    } else if (other.digits-- == lowest) {
      other.digits = lowest * 10 - 1;
      --other.exponent;
    }
    if (read_back<T>(other) == magnitude) return without_trailing_zeros(other);
  }
}

// The decimal's digits written positionally, never with an exponent: "0.00015", "1200", "3.5".
inline std::string positional(const Decimal& decimal) {
  const std::string digits = std::to_string(decimal.digits);
  const int point = decimal.exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  std::string out;
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out = digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.assign(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace kivo
