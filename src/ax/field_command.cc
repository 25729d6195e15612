#include "ax/field_command.h"

#include <optional>

namespace kivo {

CommandResult print_field_failure_reply(std::string_view reason, FailureReply shape) {
  if (shape == FailureReply::REASON) return print_failure_reply(reason);
  const std::optional<std::string> bundle = frontmost_bundle_id();
  if (!bundle) return print_failure_reply(reason);
  return print_reply(
      {{FAILURE_REPLY_HEAD}, json_piece(reason), {R"(,"bundleId":)"}, json_piece(*bundle), {"}"}});
}

}  // namespace kivo
