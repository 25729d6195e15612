// One attribute of an accessibility element: read it, write it, ask whether it can be written.
// Names are made into a CFString for each call and released before it returns, on every path.
// Each is one request (AxElement::request): nothing is asked of an application that let an
// earlier request wait out its timeout, nor once the command's time is up, and such a request
// fails as any failed one does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ax/ax_element.h"
#include "ax/vocabulary.h"
#include "base/result.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

// The attribute's value, owned by the caller. Every failed status gives READ_FAILED_TEXT; a
// success without a value gives NO_VALUE_TEXT.
[[nodiscard]] Result<CfRef> copy_attribute(const AxElement& element, std::string_view name);

// The attribute's value, owned by the caller; none when the element answers that it has no such
// attribute or no value for it (kAXErrorAttributeUnsupported, kAXErrorNoValue, or success without
// a value). Any other failed status gives READ_FAILED_TEXT.
[[nodiscard]] Result<std::optional<CfRef>> copy_optional_attribute(const AxElement& element,
                                                                   std::string_view name);

// The attribute's value as text (see text_from_cfstring), a value that gives none replied with
// NOT_TEXT_TEXT, TOO_LONG_TEXT or BAD_ENCODING_TEXT; the value is released.
[[nodiscard]] Result<std::string> copy_attribute_text(const AxElement& element,
                                                      std::string_view name);

// Writes a borrowed value, which stays with the caller. Every failed status gives
// WRITE_REJECTED_TEXT; a write not made because the command's time was up gives READ_FAILED_TEXT,
// what a command that ran out of time replies with.
[[nodiscard]] Result<void> set_attribute(const AxElement& element, std::string_view name,
                                         CFTypeRef value);

// True only when the element answers that the attribute can be written; any failure is false
// (AxElement::gave_up tells a request that was not answered).
bool is_attribute_settable(const AxElement& element, std::string_view name);

}  // namespace kivo
