// Password fields: what they hold never reaches the parent, and nothing is written into them.
#pragma once

#include <string_view>

#include "ax/ax_element.h"

namespace kivo {

inline constexpr std::string_view PASSWORD_FIELD_REASON = "field is a password field";

// True when the element's AXSubrole, or else its AXRole, is AXSecureTextField. The subrole is
// read first, since that is where the frameworks mark a secure text field; when it says so, the
// role is not read. A read that fails, or gives something other than text, is no sign of a
// password field.
bool is_password_field(const AxElement& element);

}  // namespace kivo
