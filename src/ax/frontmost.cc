#include "ax/frontmost.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "ax/attributes.h"
#include "base/utf8.h"
#include "platform/cf_text.h"
#include "platform/objc_send.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// Objects the workspace hands out are autoreleased: they live until this pool is popped, so
// anything taken from them must be copied before.
class AutoreleasePool final {
 public:
  AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

// The running application in front, or nil. REQUIRES: an autorelease pool is pushed.
//
// The shared workspace learns that another application came to the front only when the asking
// thread's run loop turns, and nothing else turns it in this process: without a turn, every
// query after the first would repeat the first answer. So every later query first lets the run
// loop run once, returning at once.
id frontmost_application() {
  static std::atomic<bool> asked_before{false};
  if (asked_before.exchange(true)) (void)CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
  id workspace = objc_send<id>(objc_class_receiver("NSWorkspace"), "sharedWorkspace");
  return objc_send<id>(workspace, "frontmostApplication");
}

// Switches an application attribute on. Only a name that cannot be made is an error: the
// application's answer does not matter, since many accept the switch without listing it.
Result<void> switch_on(const AxElement& app, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::move(name_string).error());
  (void)AXUIElementSetAttributeValue(app.get(), name_string->as<CFStringRef>(), kCFBooleanTrue);
  return {};
}

}  // namespace

Result<int32_t> frontmost_pid() {
  int32_t pid = 0;
  {
    AutoreleasePool pool;
    // A message to nil answers 0, so no application in front reads as pid 0.
    pid = objc_send<int32_t>(frontmost_application(), "processIdentifier");
  }
  if (pid <= 0) return fail(std::string(NO_FRONTMOST_APP_TEXT));
  return pid;
}

std::optional<std::string> frontmost_bundle_id() {
  AutoreleasePool pool;
  id app = frontmost_application();
  if (app == nullptr) return std::nullopt;
  id identifier = objc_send<id>(app, "bundleIdentifier");
  if (identifier == nullptr) return std::nullopt;
  const char* bytes = objc_send<const char*>(identifier, "UTF8String");
  if (bytes == nullptr) return std::nullopt;
  // Copied here: the bytes belong to the pool.
  return replace_invalid_utf8(std::string_view(bytes, std::strlen(bytes)));
}

Result<AxElement> focused_element() {
  auto pid = frontmost_pid();
  if (!pid) return fail(std::move(pid).error());
  auto app_ref = CfRef::adopt(AXUIElementCreateApplication(*pid));
  if (!app_ref) return fail(std::move(app_ref).error());
  const AxElement app(std::move(*app_ref));

  (void)AXUIElementSetMessagingTimeout(app.get(), FOCUS_MESSAGING_TIMEOUT);
  // Asking for the role first wakes up the application's accessibility; the answer is unused.
  (void)copy_attribute(app, "AXRole");
  for (std::string_view name : {"AXManualAccessibility", "AXEnhancedUserInterface"}) {
    if (auto switched = switch_on(app, name); !switched) return fail(std::move(switched).error());
  }

  auto current = frontmost_pid();
  for (int attempt = 1;; ++attempt) {
    if (!current) return fail(std::move(current).error());
    if (*current != *pid) return fail(std::string(FOCUS_CHANGED_TEXT));
    // A value that is no element is no focus: it is read again like a failed read.
    if (auto focused = copy_attribute(app, "AXFocusedUIElement")) {
      if (auto element = AxElement::from_value(std::move(*focused))) return std::move(*element);
    }
    if (attempt == FOCUS_ATTEMPTS) return fail(std::string(NO_FOCUSED_ELEMENT_TEXT));
    std::this_thread::sleep_for(FOCUS_RETRY_DELAY);
    current = frontmost_pid();
  }
}

}  // namespace kivo
