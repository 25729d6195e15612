// An application's bundle identifier as it goes into a reply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr size_t MAX_APP_IDENTIFIER_BYTES = 128;

// True for 1 to MAX_APP_IDENTIFIER_BYTES ASCII letters, digits, '.', '-' and '_': the only
// identifiers passed on, and ones that need no escaping.
bool is_app_identifier(std::string_view identifier);

// An application's bundle identifier as the reply names it: none when there is none or it does
// not pass is_app_identifier.
std::optional<std::string> app_identifier(std::optional<std::string> bundle_id);

}  // namespace kivo
