// Ownership of Core Foundation objects: every object the program receives under the Create or
// Copy rule is adopted at once by exactly one CfRef, which releases it exactly once. Borrowed
// objects (a value taken out of a collection, an event handed to the tap) are never adopted.
#pragma once

#include <cstdint>
#include <utility>

#include "base/result.h"
#include "platform/platform.h"

namespace kivo {

// Why the platform gave no object: a Create or Copy function answered null. The reason a command
// replies with for it is the accessibility layer's (ax/vocabulary.h).
enum class CfFailure : uint8_t { NoValue };

// Owns one reference. Never null, except after it was moved from. Adopts, never retains.
class CfRef final {
 public:
  // Takes over an object received under the Create or Copy rule; null is NoValue, since a Create
  // or Copy function answers null when it fails.
  [[nodiscard]] static Result<CfRef, CfFailure> adopt(CFTypeRef owned) {
    if (owned == nullptr) return fail(CfFailure::NoValue);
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
