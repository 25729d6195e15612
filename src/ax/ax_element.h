// An accessibility element (an application or a user-interface element), owned.
#pragma once

#include <optional>
#include <utility>

#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

class AxElement final {
 public:
  // REQUIRES: `ref` is an element the accessibility API made, as AXUIElementCreateApplication
  // does. A value read from an application is not one until from_value has checked it.
  explicit AxElement(CfRef ref) : ref_(std::move(ref)) {}

  // A value read from an application, which may answer anything: an element only when its type
  // says so. Anything else is released here and gives none, since every request to it would
  // crash the frameworks rather than fail.
  static std::optional<AxElement> from_value(CfRef value) {
    if (CFGetTypeID(value.get()) != AXUIElementGetTypeID()) return std::nullopt;
    return AxElement(std::move(value));
  }

  AXUIElementRef get() const { return ref_.as<AXUIElementRef>(); }

 private:
  CfRef ref_;
};

}  // namespace kivo
