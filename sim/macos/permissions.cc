// The two privacy permissions: answered from the scenario, and for Accessibility from the
// input script's changes as the system's answer catches up with them; requests recorded, never
// granted.
#include "platform/platform.h"
#include "sim/desktop/event_stream.h"

using kivo_sim::DictionaryObject;
using kivo_sim::Kind;
using kivo_sim::state;

namespace {

const char* bit(bool value) { return value ? "1" : "0"; }

}  // namespace

extern "C" {

// The answer is asked for on every call and not cached here, so two calls may differ.
Boolean AXIsProcessTrusted(void) {
  std::lock_guard lock(state().mutex);
  const bool trusted = kivo_sim::accessibility_answer();
  state().log_call(std::string("AXIsProcessTrusted -> ") + bit(trusted));
  return trusted;
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  std::lock_guard lock(state().mutex);
  bool prompt = false;
  // Null options, like a dictionary without the prompt entry, ask for no prompt and leave a plain
  // query.
  if (options != nullptr) {
    const auto* dict = state().expect<DictionaryObject>(options, Kind::Dictionary,
                                                        "AXIsProcessTrustedWithOptions");
    const auto* prompt_key = state().find(kAXTrustedCheckOptionPrompt);
    for (const auto& [key, value] : dict->entries) {
      // Both sides are compared by identity, so only the exported key constant paired with
      // kCFBooleanTrue counts. A string with equal text does not, although CFDictionaryGetValue
      // would match it.
      if (key == prompt_key && value == state().find(kCFBooleanTrue)) prompt = true;
    }
  }
  // Recorded whenever asked for, even if the answer below is already true.
  if (prompt) state().record_prompt("accessibility");
  const bool trusted = kivo_sim::accessibility_answer();
  state().log_call(std::string("AXIsProcessTrustedWithOptions -> ") + bit(trusted));
  return trusted;
}

// Only reads the setting and records no prompt, unlike the request below.
bool CGPreflightListenEventAccess(void) {
  std::lock_guard lock(state().mutex);
  const bool granted = state().desktop.input_monitoring;
  state().log_call(std::string("CGPreflightListenEventAccess -> ") + bit(granted));
  return granted;
}

bool CGRequestListenEventAccess(void) {
  std::lock_guard lock(state().mutex);
  // Each call records a prompt, whatever the setting, and the returned value is the same one the
  // preflight reads.
  state().record_prompt("inputMonitoring");
  const bool granted = state().desktop.input_monitoring;
  state().log_call(std::string("CGRequestListenEventAccess -> ") + bit(granted));
  return granted;
}

}  // extern "C"
