#include "ax/password_field.h"

#include "ax/attributes.h"

namespace kivo {

namespace {

// kAXSubroleAttribute, kAXRoleAttribute and kAXSecureTextFieldSubrole.
constexpr std::string_view SUBROLE_ATTRIBUTE = "AXSubrole";
constexpr std::string_view ROLE_ATTRIBUTE = "AXRole";
constexpr std::string_view SECURE_TEXT_FIELD = "AXSecureTextField";

bool says_secure(const AxElement& element, std::string_view name) {
  const auto text = copy_attribute_text(element, name);
  return text && *text == SECURE_TEXT_FIELD;
}

}  // namespace

bool is_password_field(const AxElement& element) {
  return says_secure(element, SUBROLE_ATTRIBUTE) || says_secure(element, ROLE_ATTRIBUTE);
}

}  // namespace kivo
