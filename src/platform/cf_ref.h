// Ownership of Core Foundation objects: every object the program receives under the Create or
// Copy rule is adopted at once by exactly one CfRef, which releases it exactly once.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/platform.h"

namespace kivo {

inline constexpr std::string_view NO_VALUE_TEXT = "macOS accessibility returned no value";

class CfRef;
Result<CfRef> require_non_null(CFTypeRef owned);

// Owns one reference. Never null, except after it was moved from. Adopts, never retains.
class CfRef final {
 public:
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() { reset(); }

  // Borrowed view; valid while this CfRef lives.
  CFTypeRef get() const { return ref_; }
  template <typename T>
  T as() const {
    return static_cast<T>(const_cast<void*>(ref_));
  }

 private:
  friend Result<CfRef> require_non_null(CFTypeRef owned);
  explicit CfRef(CFTypeRef owned) : ref_(owned) {}
  void reset() {
    if (ref_ != nullptr) CFRelease(std::exchange(ref_, nullptr));
  }

  CFTypeRef ref_;
};

// An accessibility element (an application or a user-interface element), owned.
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

// Adopts an object received under the Create or Copy rule; null is the error.
inline Result<CfRef> require_non_null(CFTypeRef owned) {
  if (owned == nullptr) return fail(std::string(NO_VALUE_TEXT));
  return CfRef(owned);
}

}  // namespace kivo
