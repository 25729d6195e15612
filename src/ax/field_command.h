// The skeleton of every command on the focused field of the frontmost application, so that a
// command writes only what it does with the field and how its success reads.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ax/ax_element.h"
#include "ax/frontmost.h"
#include "ax/password_field.h"
#include "ax/vocabulary.h"
#include "base/result.h"
#include "platform/platform.h"
#include "protocol/command.h"
#include "protocol/reply.h"

namespace kivo {

// The command's own input is judged before anything is asked of an application.
inline Result<void> no_input_to_check() { return {}; }

// Takes the steps in this order; the first failure is the reason the command replies with:
//   1. the process is trusted for Accessibility (NOT_TRUSTED_REASON);
//   2. `check_input()`, a Result<void>, judges the command's own input;
//   3. the focused element of the frontmost application is found (focused_element);
//   4. it is no password field, nor a field that cannot be told from one;
//   5. `use(field)` reads or writes it and gives the command's Result<Value>.
// The field is released when this returns, so before any reply is written.
template <typename CheckInput, typename Use>
auto on_focused_field(CheckInput&& check_input, Use&& use)
    -> std::invoke_result_t<Use, const AxElement&> {
  if (!AXIsProcessTrusted()) return fail(std::string(NOT_TRUSTED_REASON));
  if (auto input = std::forward<CheckInput>(check_input)(); !input) return fail(input.error());
  auto field = focused_element();
  if (!field) return fail(std::move(field).error());
  const auto password = is_password_field(*field);
  if (!password) return fail(password.error());
  if (*password) return fail(std::string(PASSWORD_FIELD_REASON));
  return std::forward<Use>(use)(static_cast<const AxElement&>(*field));
}

// Whether a failure reply names the application in front; a parent tells from it which
// application to blame, and a command that has always answered without it keeps to that.
enum class FailureReply {
  REASON,                // {"ok":false,"reason":<reason>}
  REASON_AND_BUNDLE_ID,  // ... ,"bundleId":<bundle> while the frontmost application has one
};

[[nodiscard]] CommandResult print_field_failure_reply(std::string_view reason, FailureReply shape);

// Every command on the field answers with a reply, success or failure, and exit status 0.
template <typename Value, typename PrintSuccess>
CommandResult reply_with(const Result<Value>& outcome, PrintSuccess&& print_success,
                         FailureReply failure_shape) {
  if (outcome) return std::forward<PrintSuccess>(print_success)(*outcome);
  return print_field_failure_reply(outcome.error(), failure_shape);
}

}  // namespace kivo
