// The object runtime, as far as the program talks to it: the NSWorkspace class, its shared
// workspace, the frontmost running application, its bundle identifier and autorelease pools.
//
// Strings handed out are autoreleased into the innermost pool and freed when it is popped, so
// that a C string used after its pool is gone is a use-after-free that the sanitizers report.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/pending_source.h"
#include "sim/desktop/state.h"

using kivo_sim::state;

namespace {

struct RuntimeObject {
  enum class Kind { Class, Workspace, Application, String };
  Kind kind;
  std::string key;    // Application: the app key
  std::string bytes;  // String: its bytes, NUL-terminated by std::string
};

// All of it is guarded by state().mutex.
struct Runtime {
  RuntimeObject workspace_class{RuntimeObject::Kind::Class, "NSWorkspace", {}};
  RuntimeObject workspace{RuntimeObject::Kind::Workspace, "workspace", {}};
  std::vector<std::unique_ptr<RuntimeObject>> applications;
  std::set<std::string, std::less<>> selectors;
  // The bottom pool stands for objects autoreleased with no pool pushed; it is never popped.
  std::vector<std::vector<std::unique_ptr<RuntimeObject>>> pools{1};
  std::set<const RuntimeObject*> live_strings;
};

Runtime& runtime() {
  static Runtime* const instance = new Runtime();
  return *instance;
}

RuntimeObject* application_object(const std::string& key) {
  for (auto& app : runtime().applications) {
    if (app->key == key) return app.get();
  }
  runtime().applications.push_back(
      std::make_unique<RuntimeObject>(RuntimeObject{RuntimeObject::Kind::Application, key, {}}));
  return runtime().applications.back().get();
}

RuntimeObject* autoreleased_string(const std::string& bytes) {
  auto string =
      std::make_unique<RuntimeObject>(RuntimeObject{RuntimeObject::Kind::String, {}, bytes});
  RuntimeObject* raw = string.get();
  runtime().live_strings.insert(raw);
  runtime().pools.back().push_back(std::move(string));
  return raw;
}

bool is_known(const RuntimeObject* object) {
  Runtime& rt = runtime();
  if (object == &rt.workspace_class || object == &rt.workspace) return true;
  for (auto& app : rt.applications) {
    if (app.get() == object) return true;
  }
  return rt.live_strings.contains(object);
}

id as_id(RuntimeObject* object) { return reinterpret_cast<id>(object); }

id word(intptr_t value) { return reinterpret_cast<id>(value); }

id answer(RuntimeObject* receiver, const std::string& selector) {
  kivo_sim::State& sim = state();
  Runtime& rt = runtime();
  if (receiver == nullptr) {
    sim.log_call(selector + " nil -> 0");
    return nullptr;
  }
  switch (receiver->kind) {
    case RuntimeObject::Kind::Class:
      if (selector == "sharedWorkspace") {
        sim.log_call("sharedWorkspace -> workspace");
        return as_id(&rt.workspace);
      }
      break;
    case RuntimeObject::Kind::Workspace:
      if (selector == "frontmostApplication") {
        // As on macOS, the workspace learns of a change only when the asking thread's run loop
        // handles it: the first query answers the first item, and the change to the next item
        // then waits on that run loop as a pending source.
        const auto& sequence = sim.desktop.frontmost;
        auto& answered = sim.desktop.frontmost_answered;
        if (!answered) answered = 0;
        if (*answered + 1 < sequence.size()) kivo_sim::pend_frontmost_change();
        std::optional<std::string> key;
        if (!sequence.empty()) key = sequence[*answered];
        sim.log_call("frontmostApplication -> " + key.value_or("null"));
        return key ? as_id(application_object(*key)) : nullptr;
      }
      break;
    case RuntimeObject::Kind::Application: {
      const kivo_sim::App& app = sim.desktop.apps.at(receiver->key);
      if (selector == "processIdentifier") {
        sim.log_call("processIdentifier " + receiver->key + " -> " + std::to_string(app.pid));
        return word(app.pid);
      }
      if (selector == "bundleIdentifier") {
        sim.log_call("bundleIdentifier " + receiver->key + " -> " +
                     (app.bundle_id ? "string" : "null"));
        return app.bundle_id ? as_id(autoreleased_string(*app.bundle_id)) : nullptr;
      }
      break;
    }
    case RuntimeObject::Kind::String:
      if (selector == "UTF8String") {
        sim.log_call("UTF8String -> string");
        // An identifier with a NUL byte inside reads as its bytes up to that NUL, as in C.
        return reinterpret_cast<id>(const_cast<char*>(receiver->bytes.c_str()));
      }
      break;
  }
  sim.bad_reference(("objc_msgSend " + selector).c_str());
}

}  // namespace

extern "C" {

Class objc_getClass(const char* name) {
  std::lock_guard lock(state().mutex);
  if (std::strcmp(name, "NSWorkspace") != 0) return nullptr;
  return reinterpret_cast<Class>(&runtime().workspace_class);
}

SEL sel_registerName(const char* name) {
  std::lock_guard lock(state().mutex);
  auto [it, inserted] = runtime().selectors.emplace(name);
  return reinterpret_cast<SEL>(const_cast<char*>(it->c_str()));
}

id objc_msgSend(id self, SEL op) {
  std::lock_guard lock(state().mutex);
  auto* receiver = reinterpret_cast<RuntimeObject*>(self);
  if (receiver != nullptr && !is_known(receiver)) state().bad_reference("objc_msgSend");
  return answer(receiver, reinterpret_cast<const char*>(op));
}

void* objc_autoreleasePoolPush(void) {
  std::lock_guard lock(state().mutex);
  runtime().pools.emplace_back();
  return reinterpret_cast<void*>(runtime().pools.size() - 1);
}

void objc_autoreleasePoolPop(void* pool) {
  std::lock_guard lock(state().mutex);
  Runtime& rt = runtime();
  const auto depth = reinterpret_cast<size_t>(pool);
  if (depth == 0 || depth >= rt.pools.size()) state().bad_reference("objc_autoreleasePoolPop");
  while (rt.pools.size() > depth) {
    for (auto& object : rt.pools.back()) rt.live_strings.erase(object.get());
    rt.pools.pop_back();
  }
}

}  // extern "C"
