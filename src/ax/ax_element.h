// An accessibility element (an application or a user-interface element), owned, and what is known
// of whether its application still answers and of the time its command has left.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "ax/messaging.h"
#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

class AxElement final {
 public:
  // REQUIRES: `ref` is an element the accessibility API made, as AXUIElementCreateApplication
  // does. A value read from an application is not one until from_value has checked it. Every
  // request to it, and to every element read from it, is held to `deadline`.
  AxElement(CfRef ref, std::shared_ptr<CommandDeadline> deadline)
      : ref_(std::move(ref)), application_(std::make_shared<Application>(std::move(deadline))) {}

  // A value read from `source`, which may answer anything: an element only when its type says
  // so. Anything else is released here and gives none, since every request to it would crash the
  // frameworks rather than fail. The element belongs to the application `source` belongs to.
  static std::optional<AxElement> from_value(CfRef value, const AxElement& source) {
    if (CFGetTypeID(value.get()) != AXUIElementGetTypeID()) return std::nullopt;
    return AxElement(std::move(value), source.application_);
  }

  AXUIElementRef get() const { return ref_.as<AXUIElementRef>(); }

  // Gives this very object a messaging timeout of its own, in place of the process-wide one, or
  // the time left when that is shorter. A failure is ignored: the process-wide one holds then.
  void set_messaging_timeout(MessagingTimeout timeout);

  // Makes one request of the element: `send` calls the accessibility API and gives its status.
  // The request waits at most the time its command has left: the timeout that holds for it is
  // lowered to that first. With no time left, or when that timeout cannot be lowered (the system
  // refused it), it is not made and gives kAXErrorCannotComplete, as a timed-out request does,
  // and the command is out of time: nothing more is asked. An application that let a request
  // wait out its timeout is busy or hung, and every further request would wait as long again:
  // once one of its elements saw that, requests to any of them give kAXErrorCannotComplete at
  // once, without asking.
  template <typename Send>
  AXError request(Send&& send) const {
    if (!application_->answers || out_of_time()) return kAXErrorCannotComplete;
    const std::optional<MessagingTimeout> timeout = hold_next_request();
    if (!timeout) return kAXErrorCannotComplete;
    const auto start = std::chrono::steady_clock::now();
    const AXError status = std::forward<Send>(send)();
    if (waited_out_timeout(status, start, std::chrono::steady_clock::now(), *timeout)) {
      application_->answers = false;
    }
    return status;
  }

  // False once a request to the element's application waited out its timeout.
  bool application_answers() const { return application_->answers; }
  // True once a request was not made because the command's time was up.
  bool out_of_time() const { return application_->deadline->out_of_time(); }
  // True once nothing more is asked of the element's application, for either reason.
  bool gave_up() const { return !application_answers() || out_of_time(); }

 private:
  // Shared by an application's element and every element read from it. Elements live on the
  // thread that made them.
  struct Application {
    explicit Application(std::shared_ptr<CommandDeadline> deadline_in)
        : deadline(std::move(deadline_in)) {}
    bool answers = true;
    std::shared_ptr<CommandDeadline> deadline;
  };

  AxElement(CfRef ref, std::shared_ptr<Application> application)
      : ref_(std::move(ref)), application_(std::move(application)) {}

  // Lowers the timeout that holds for the next request to the time left; gives it, or none when
  // no time is left or the timeout could not be lowered (the command is then out of time).
  std::optional<MessagingTimeout> hold_next_request() const;

  CfRef ref_;
  std::shared_ptr<Application> application_;
  // What set_messaging_timeout set on this object; none: the process-wide timeout holds.
  mutable std::optional<MessagingTimeout> own_timeout_;
};

}  // namespace kivo
