#include "ax/ax_element.h"

namespace kivo {

void AxElement::set_messaging_timeout(MessagingTimeout timeout) {
  const std::optional<MessagingTimeout> bounded =
      request_timeout(timeout, application_->deadline->time_left());
  // With no time left no request is made, so no timeout is needed.
  if (!bounded) return;
  if (AXUIElementSetMessagingTimeout(get(), bounded->count()) == kAXErrorSuccess) {
    own_timeout_ = *bounded;
  }
}

std::optional<MessagingTimeout> AxElement::hold_next_request() const {
  CommandDeadline& deadline = *application_->deadline;
  const MessagingTimeout in_effect = own_timeout_ ? *own_timeout_ : deadline.process_timeout();
  const std::optional<MessagingTimeout> timeout = request_timeout(in_effect, deadline.time_left());
  if (!timeout) {
    deadline.run_out_of_time();
    return std::nullopt;
  }
  if (*timeout >= in_effect) return in_effect;
  MessagingTimeout held = in_effect;
  if (!own_timeout_) {
    held = deadline.hold_process_timeout_to(*timeout);
  } else if (AXUIElementSetMessagingTimeout(get(), timeout->count()) == kAXErrorSuccess) {
    own_timeout_ = *timeout;
    held = *timeout;
  }
  // The timeout could not be lowered: made now, the request could wait past the command's time.
  if (held > *timeout) {
    deadline.run_out_of_time();
    return std::nullopt;
  }
  return held;
}

}  // namespace kivo
