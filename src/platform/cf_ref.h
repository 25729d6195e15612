// Ownership of Core Foundation objects: every object the program receives under the Create or
// Copy rule is adopted at once by exactly one CfRef, which releases it exactly once. Borrowed
// objects (a value taken out of a collection, an event handed to the tap) are never adopted.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/platform.h"

namespace kivo {

inline constexpr std::string_view NO_VALUE_TEXT = "macOS accessibility returned no value";

// Owns one reference. Never null, except after it was moved from. Adopts, never retains.
class CfRef final {
 public:
  // Takes over an object received under the Create or Copy rule; null is the error
  // NO_VALUE_TEXT, since a Create or Copy function answers null when it fails.
  [[nodiscard]] static Result<CfRef> adopt(CFTypeRef owned) {
    if (owned == nullptr) return fail(std::string(NO_VALUE_TEXT));
    return CfRef(owned);
  }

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
  explicit CfRef(CFTypeRef owned) : ref_(owned) {}
  void reset() {
    if (ref_ != nullptr) CFRelease(std::exchange(ref_, nullptr));
  }

  CFTypeRef ref_;
};

}  // namespace kivo
