#include "cli/permissions.h"

#include "platform/cf_ref.h"
#include "platform/platform.h"
#include "protocol/arg_cursor.h"
#include "protocol/reply.h"

namespace kivo {

namespace {

// Asks the system to prompt the user to trust this process. The answer is not used: the status
// is read afresh afterwards.
void request_accessibility() {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  auto options = CfRef::adopt(CFDictionaryCreate(
      nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // Without its options the request would be a plain status query; there is nothing to ask.
  if (!options) return;
  (void)AXIsProcessTrustedWithOptions(options->as<CFDictionaryRef>());
}

}  // namespace

CommandResult permissions(ArgCursor& args) {
  auto option = args.next();
  if (!option) return fail(option.error());
  const std::string_view request = option->value_or("");
  if (request == "--request=inputMonitoring") {
    (void)CGRequestListenEventAccess();
  } else if (request == "--request=accessibility") {
    request_accessibility();
  }
  const bool accessibility = AXIsProcessTrusted();
  const bool input_monitoring = CGPreflightListenEventAccess();
  return print_reply({{R"({"accessibility":)"},
                      {json_bool(accessibility)},
                      {R"(,"inputMonitoring":)"},
                      {json_bool(input_monitoring)},
                      {"}"}});
}

}  // namespace kivo
