// An accessibility element (an application or a user-interface element), owned, and what is known
// of whether its application still answers.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

class AxElement final {
 public:
  // REQUIRES: `ref` is an element the accessibility API made, as AXUIElementCreateApplication
  // does. A value read from an application is not one until from_value has checked it.
  explicit AxElement(CfRef ref)
      : ref_(std::move(ref)), application_(std::make_shared<Application>()) {}

  // A value read from `source`, which may answer anything: an element only when its type says
  // so. Anything else is released here and gives none, since every request to it would crash the
  // frameworks rather than fail. The element belongs to the application `source` belongs to.
  static std::optional<AxElement> from_value(CfRef value, const AxElement& source) {
    if (CFGetTypeID(value.get()) != AXUIElementGetTypeID()) return std::nullopt;
    return AxElement(std::move(value), source.application_);
  }

  AXUIElementRef get() const { return ref_.as<AXUIElementRef>(); }

  // Makes one request of the element: `send` calls the accessibility API and gives its status.
  // An application that let a request time out (kAXErrorCannotComplete) is busy or hung, and
  // every further request would wait as long again: once one of its elements saw that, requests
  // to any of them give kAXErrorCannotComplete at once, without asking.
  template <typename Send>
  AXError request(Send&& send) const {
    if (!application_->answers) return kAXErrorCannotComplete;
    const AXError status = std::forward<Send>(send)();
    if (status == kAXErrorCannotComplete) application_->answers = false;
    return status;
  }

  // False once a request to the element's application timed out.
  bool application_answers() const { return application_->answers; }

 private:
  // Shared by an application's element and every element read from it. Elements live on the
  // thread that made them.
  struct Application {
    bool answers = true;
  };

  AxElement(CfRef ref, std::shared_ptr<Application> application)
      : ref_(std::move(ref)), application_(std::move(application)) {}

  CfRef ref_;
  std::shared_ptr<Application> application_;
};

}  // namespace kivo
