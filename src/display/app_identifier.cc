/*
 * Passes a bundle identifier on unchanged or drops it whole; nothing is shortened or escaped.
 */
#include "display/app_identifier.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kivo {

namespace {

bool is_identifier_byte(char c) {
  // Explicit ranges keep the answer independent of the locale, unlike isalnum.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

bool is_app_identifier(std::string_view identifier) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !identifier.empty() && identifier.size() <= MAX_APP_IDENTIFIER_BYTES &&
         std::all_of(identifier.begin(), identifier.end(), is_identifier_byte);
}

std::optional<std::string> app_identifier(std::optional<std::string> bundle_id) {
  if (!bundle_id || !is_app_identifier(*bundle_id)) return std::nullopt;
  return bundle_id;
}

}  // namespace kivo
