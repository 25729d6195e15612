#include "ax/attributes.h"

#include "platform/cf_text.h"

namespace kivo {

Result<CfRef> copy_attribute(const AxElement& element, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::move(name_string).error());
  CFTypeRef value = nullptr;
  const AXError status =
      AXUIElementCopyAttributeValue(element.get(), name_string->as<CFStringRef>(), &value);
  if (status != kAXErrorSuccess) return fail(std::string(READ_FAILED_TEXT));
  return CfRef::adopt(value);
}

Result<std::string> copy_attribute_text(const AxElement& element, std::string_view name) {
  auto value = copy_attribute(element, name);
  if (!value) return fail(std::move(value).error());
  return text_from_cfstring(value->get());
}

Result<void> set_attribute(const AxElement& element, std::string_view name, CFTypeRef value) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::move(name_string).error());
  if (AXUIElementSetAttributeValue(element.get(), name_string->as<CFStringRef>(), value) !=
      kAXErrorSuccess) {
    return fail(std::string(WRITE_REJECTED_TEXT));
  }
  return {};
}

bool is_attribute_settable(const AxElement& element, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return false;
  Boolean settable = false;
  const AXError status =
      AXUIElementIsAttributeSettable(element.get(), name_string->as<CFStringRef>(), &settable);
  return status == kAXErrorSuccess && settable;
}

}  // namespace kivo
