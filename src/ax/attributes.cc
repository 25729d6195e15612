#include "ax/attributes.h"

#include "platform/cf_text.h"

namespace kivo {

namespace {

// One read: its status and, on success, the value it gave, owned; none when the read gave none.
struct Reading {
  AXError status = kAXErrorSuccess;
  std::optional<CfRef> value;
};

Result<Reading> read_attribute(const AxElement& element, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::string(reason_for(name_string.error())));
  CFTypeRef value = nullptr;
  Reading reading;
  reading.status = element.request([&] {
    return AXUIElementCopyAttributeValue(element.get(), name_string->as<CFStringRef>(), &value);
  });
  if (reading.status == kAXErrorSuccess && value != nullptr) {
    reading.value = CfRef::adopt(value).value();
  }
  return reading;
}

std::string_view reason_for(TextFailure failure) {
  switch (failure) {
    case TextFailure::NotAString:
      return NOT_TEXT_TEXT;
    case TextFailure::TooLong:
      return TOO_LONG_TEXT;
    case TextFailure::BadEncoding:
      return BAD_ENCODING_TEXT;
  }
  return NOT_TEXT_TEXT;
}

}  // namespace

Result<CfRef> copy_attribute(const AxElement& element, std::string_view name) {
  auto reading = read_attribute(element, name);
  if (!reading) return fail(std::move(reading).error());
  if (reading->status != kAXErrorSuccess) return fail(std::string(READ_FAILED_TEXT));
  if (!reading->value) return fail(std::string(NO_VALUE_TEXT));
  return std::move(*reading->value);
}

Result<std::optional<CfRef>> copy_optional_attribute(const AxElement& element,
                                                     std::string_view name) {
  auto reading = read_attribute(element, name);
  if (!reading) return fail(std::move(reading).error());
  switch (reading->status) {
    case kAXErrorSuccess:
      // Passes an empty optional through as it is, so a success without a value reads as none, not
      // as a failure.
      return std::move(reading->value);
    case kAXErrorAttributeUnsupported:
    case kAXErrorNoValue:
      return std::optional<CfRef>();
    default:
      return fail(std::string(READ_FAILED_TEXT));
  }
}

Result<std::string> copy_attribute_text(const AxElement& element, std::string_view name) {
  auto value = copy_attribute(element, name);
  if (!value) return fail(std::move(value).error());
  auto text = text_from_cfstring(value->get());
  if (!text) return fail(std::string(reason_for(text.error())));
  return std::move(*text);
}

Result<void> set_attribute(const AxElement& element, std::string_view name, CFTypeRef value) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::string(reason_for(name_string.error())));
  const AXError status = element.request([&] {
    return AXUIElementSetAttributeValue(element.get(), name_string->as<CFStringRef>(), value);
  });
  if (status == kAXErrorSuccess) return {};
  // Nothing was sent: the command ran out of time on its way here, as if a read had timed out.
  if (element.out_of_time()) return fail(std::string(READ_FAILED_TEXT));
  return fail(std::string(WRITE_REJECTED_TEXT));
}

bool is_attribute_settable(const AxElement& element, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return false;
  Boolean settable = false;
  const AXError status = element.request([&] {
    return AXUIElementIsAttributeSettable(element.get(), name_string->as<CFStringRef>(), &settable);
  });
  // Both are needed: the call can succeed and still answer that the attribute is read-only.
  return status == kAXErrorSuccess && settable;
}

}  // namespace kivo
