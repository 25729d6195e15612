// Password fields: what they hold never reaches the parent, and nothing is written into them.
#pragma once

#include <string_view>

#include "ax/ax_element.h"
#include "ax/vocabulary.h"
#include "base/result.h"

namespace kivo {

// True when the element's AXSubrole, or else its AXRole, is AXSecureTextField. The subrole is
// read first, since that is where the frameworks mark a secure text field; when it says so, the
// role is not read. Only an element that answers that it has no such attribute or no value
// (kAXErrorAttributeUnsupported, kAXErrorNoValue), or that gives a value other than that text,
// shows no sign of a password field. Any other failure of either read is the error of a failed
// read (READ_FAILED_TEXT): a field that cannot be told apart from a password field is refused as
// one.
[[nodiscard]] Result<bool> is_password_field(const AxElement& element);

}  // namespace kivo
