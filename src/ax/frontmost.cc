#include "ax/frontmost.h"

#include <cstring>
#include <memory>
#include <thread>

#include "ax/attributes.h"
#include "ax/messaging.h"
#include "ax/vocabulary.h"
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

// More pending sources than this before one query would mean work keeps arriving; the query
// must not wait for it to stop.
constexpr int MAX_RUN_LOOP_TURNS = 8;

// The shared workspace learns that another application came to the front only when the asking
// thread's run loop handles that change, a pending source like any other, and nothing else turns
// the run loop in this process. One turn with a zero timeout handles at most one source, so the
// change may wait behind another: the loop is turned until it has nothing pending.
void handle_pending_work() {
  for (int turn = 0; turn < MAX_RUN_LOOP_TURNS; ++turn) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) return;
  }
}

// The running application in front, or nil. REQUIRES: an autorelease pool is pushed.
id frontmost_application() {
  handle_pending_work();
  id workspace = objc_send<id>(objc_class_receiver("NSWorkspace"), "sharedWorkspace");
  return objc_send<id>(workspace, "frontmostApplication");
}

// A running application's bundle identifier, copied out of the pool that holds its bytes.
// REQUIRES: an autorelease pool is pushed.
std::optional<std::string> bundle_id_of(id app) {
  if (app == nullptr) return std::nullopt;
  id identifier = objc_send<id>(app, "bundleIdentifier");
  if (identifier == nullptr) return std::nullopt;
  const char* bytes = objc_send<const char*>(identifier, "UTF8String");
  if (bytes == nullptr) return std::nullopt;
  return replace_invalid_utf8(std::string_view(bytes, std::strlen(bytes)));
}

// Switches an application attribute on. Only a name that cannot be made is an error: the
// application's answer does not matter, since many accept the switch without listing it.
Result<void> switch_on(const AxElement& app, std::string_view name) {
  auto name_string = cfstring_from_text(name);
  if (!name_string) return fail(std::string(reason_for(name_string.error())));
  (void)app.request([&] {
    return AXUIElementSetAttributeValue(app.get(), name_string->as<CFStringRef>(), kCFBooleanTrue);
  });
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
  return bundle_id_of(frontmost_application());
}

Result<FrontmostApp> frontmost_app() {
  FrontmostApp app;
  {
    AutoreleasePool pool;
    id running = frontmost_application();
    app.pid = objc_send<int32_t>(running, "processIdentifier");
    if (app.pid > 0) app.bundle_id = bundle_id_of(running);
  }
  if (app.pid <= 0) return fail(std::string(NO_FRONTMOST_APP_TEXT));
  return app;
}

Result<AxElement> focused_element() {
  auto pid = frontmost_pid();
  if (!pid) return fail(std::move(pid).error());
  auto deadline = std::make_shared<CommandDeadline>();
  deadline->bound_accessibility_requests();
  auto app_ref = CfRef::adopt(AXUIElementCreateApplication(*pid));
  if (!app_ref) return fail(std::string(reason_for(app_ref.error())));
  AxElement app(std::move(*app_ref), std::move(deadline));

  app.set_messaging_timeout(FOCUS_MESSAGING_TIMEOUT);
  // Asking for the role first wakes up the application's accessibility; the answer is unused.
  (void)copy_attribute(app, ROLE_ATTRIBUTE);
  for (std::string_view name :
       {MANUAL_ACCESSIBILITY_ATTRIBUTE, ENHANCED_USER_INTERFACE_ATTRIBUTE}) {
    if (auto switched = switch_on(app, name); !switched) return fail(std::move(switched).error());
  }

  auto current = frontmost_pid();
  for (int attempt = 1;; ++attempt) {
    if (!current) return fail(std::move(current).error());
    if (*current != *pid) return fail(std::string(FOCUS_CHANGED_TEXT));
    // A value that is no element is no focus: it is read again like a failed read.
    if (auto focused = copy_attribute(app, FOCUSED_UI_ELEMENT_ATTRIBUTE)) {
      if (auto element = AxElement::from_value(std::move(*focused), app)) {
        return std::move(*element);
      }
    }
    // An application that does not answer is not asked again, nor one the command has no time
    // left for.
    if (attempt == FOCUS_ATTEMPTS || app.gave_up()) {
      return fail(std::string(NO_FOCUSED_ELEMENT_TEXT));
    }
    std::this_thread::sleep_for(FOCUS_RETRY_DELAY);
    current = frontmost_pid();
  }
}

}  // namespace kivo
