#include "ax/password_field.h"

#include "ax/attributes.h"
#include "ax/vocabulary.h"
#include "platform/cf_text.h"

namespace kivo {

namespace {

// True when the attribute reads AXSecureTextField; false when it reads anything else, or the
// element has no such attribute.
Result<bool> says_secure(const AxElement& element, std::string_view name) {
  auto value = copy_optional_attribute(element, name);
  if (!value) return fail(std::move(value).error());
  if (!value->has_value()) return false;
  const auto text = text_from_cfstring((*value)->get());
  return text && *text == SECURE_TEXT_FIELD;
}

}  // namespace

Result<bool> is_password_field(const AxElement& element) {
  auto subrole = says_secure(element, SUBROLE_ATTRIBUTE);
  if (!subrole || *subrole) return subrole;
  return says_secure(element, ROLE_ATTRIBUTE);
}

}  // namespace kivo
