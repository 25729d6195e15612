#include "sim/desktop/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/shortest_decimal.h"

namespace kivo_sim {

namespace {

// As std::to_chars writes it: the shortest digits, positional or in scientific form, whichever
// is shorter (positional on a tie).
template <typename T>
std::string shortest_text(T value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  const kivo::Decimal decimal = kivo::shortest_decimal(std::fabs(value));
  const std::string positional = kivo::positional(decimal);
  const std::string digits = std::to_string(decimal.digits);
  std::string scientific = digits.substr(0, 1);
  if (digits.size() > 1) scientific += "." + digits.substr(1);
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "e%c%02d", decimal.exponent < 0 ? '-' : '+',
                std::abs(decimal.exponent));
  scientific += exponent;
  if (scientific.size() < positional.size()) return sign + scientific;
  // A whole number is written with all its digits, exactly, as printf's %f writes it.
  if (decimal.exponent + 1 >= static_cast<int>(digits.size())) {
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(value));
    return whole;
  }
  return sign + positional;
}

}  // namespace

std::string shortest(double value) { return shortest_text(value); }

std::string shortest(float value) { return shortest_text(value); }

}  // namespace kivo_sim
