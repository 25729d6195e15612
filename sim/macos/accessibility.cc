// The accessibility API over the model: application and user-interface elements, their
// attributes (the text model of an editable field among them), settable flags, writes, and the
// points and sizes inside AXValues.
//
// A read always hands out a new object that the program owns, even for a boolean.
//
// Requests to an application's elements (reads, writes, settable checks) take as long as the
// application takes to answer, in real time, with the lock released meanwhile; one that would
// wait past the element's messaging timeout fails with kAXErrorCannotComplete once the timeout
// has passed, and does nothing.
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "sim/desktop/number_text.h"
#include "sim/desktop/state.h"
#include "sim/desktop/utf16.h"

using kivo_sim::App;
using kivo_sim::Attribute;
using kivo_sim::AttributeMap;
using kivo_sim::AttributeValue;
using kivo_sim::AxElementObject;
using kivo_sim::AxValueObject;
using kivo_sim::BooleanObject;
using kivo_sim::Element;
using kivo_sim::Kind;
using kivo_sim::NumberObject;
using kivo_sim::Object;
using kivo_sim::state;
using kivo_sim::StringObject;
using kivo_sim::TextModel;

namespace {

constexpr std::string_view VALUE = "AXValue";
constexpr std::string_view SELECTED_TEXT = "AXSelectedText";
constexpr std::string_view FOCUSED_ELEMENT = "AXFocusedUIElement";
// How an application element for a pid that no scenario application has is named in the log.
constexpr std::string_view UNKNOWN_APPLICATION = "unknown";
// How the system-wide element is named in the log.
constexpr std::string_view SYSTEM_WIDE = "systemWide";

// Where an element's attributes live in the model; neither for an unknown application.
struct Target {
  App* app = nullptr;
  Element* element = nullptr;

  AttributeMap* attributes() const {
    if (app != nullptr) return &app->attributes;
    if (element != nullptr) return &element->attributes;
    return nullptr;
  }
  TextModel* text() const {
    return element != nullptr && element->text ? &*element->text : nullptr;
  }
  void mark_written() const {
    if (app != nullptr) app->attributes_written = true;
    if (element != nullptr) element->written = true;
  }
};

// REQUIRES: the lock is held (for all functions below).
const AxElementObject* element_argument(AXUIElementRef element, const char* function) {
  return state().expect<AxElementObject>(element, Kind::AxElement, function);
}

std::string attribute_argument(CFStringRef attribute, const char* function) {
  const auto* name = state().expect<StringObject>(attribute, Kind::String, function);
  return kivo_sim::utf8_from_utf16_lossy(name->units.view());
}

// The system-wide element has no attributes of its own here.
Target target_of(const AxElementObject* element) {
  kivo_sim::Desktop& desktop = state().desktop;
  if (element->is_system_wide) return {};
  if (!element->is_application) return {nullptr, &desktop.elements.at(element->key)};
  if (element->key.empty()) return {};
  return {&desktop.apps.at(element->key), nullptr};
}

std::string log_name(const AxElementObject* element) {
  if (element->is_system_wide) return std::string(SYSTEM_WIDE);
  return element->key.empty() ? std::string(UNKNOWN_APPLICATION) : element->key;
}

// Waits, with the lock released, as long as a request to `element` takes; false when its
// application did not answer within the element's messaging timeout.
// REQUIRES: `lock` holds state().mutex; `element` stays alive (the program passed it in).
bool wait_for_answer(std::unique_lock<std::mutex>& lock, const AxElementObject* element) {
  const kivo_sim::Desktop& desktop = state().desktop;
  const auto app = desktop.apps.find(element->app_key);
  if (element->app_key.empty() || app == desktop.apps.end()) return true;
  const double responds_ms = app->second.responds_after_ms;
  if (responds_ms <= 0) return true;
  const double timeout_ms =
      1000 * element->messaging_timeout_s.value_or(desktop.messaging_timeout_s);
  const bool answered = responds_ms <= timeout_ms;
  // At most respondsAfterMs, which the scenario bounds, whatever the timeout.
  const auto waited =
      std::chrono::microseconds(std::llround(1000 * (answered ? responds_ms : timeout_ms)));
  lock.unlock();
  std::this_thread::sleep_for(waited);
  lock.lock();
  return answered;
}

void log_status(const std::string& call, AXError status) {
  state().log_call(call + " -> " + std::to_string(status));
}

struct Reading {
  AXError status = kAXErrorSuccess;
  AttributeValue value;
};

Reading string_reading(kivo_sim::SharedUnits text) {
  Reading reading;
  reading.value.kind = AttributeValue::Kind::String;
  reading.value.text = std::move(text);
  return reading;
}

// What reading an attribute answers. Explicit attributes override what the model derives.
Reading read_attribute(const Target& target, const std::string& name) {
  if (AttributeMap* attributes = target.attributes()) {
    if (auto it = attributes->find(name); it != attributes->end()) {
      const AttributeValue& value = it->second.value;
      if (value.kind == AttributeValue::Kind::Error) return {static_cast<AXError>(value.error), {}};
      return {kAXErrorSuccess, value};
    }
  }
  if (target.app != nullptr && name == FOCUSED_ELEMENT) {
    App& app = *target.app;
    if (app.focus_fail_reads > 0) {
      --app.focus_fail_reads;
      return {kAXErrorNoValue, {}};
    }
    if (!app.focused_element) return {kAXErrorNoValue, {}};
    Reading reading;
    reading.value.kind = AttributeValue::Kind::Element;
    reading.value.element = *app.focused_element;
    return reading;
  }
  if (const TextModel* text = target.text()) {
    if (name == VALUE) return string_reading(text->value);
    if (name == SELECTED_TEXT && text->has_selection) {
      return string_reading(
          std::u16string(text->value.view().substr(static_cast<size_t>(text->selection_location),
                                                   static_cast<size_t>(text->selection_length))));
    }
  }
  return {kAXErrorAttributeUnsupported, {}};
}

// A new object holding the value, owned by the program; null for a null value. An element
// belongs to `app_key`'s application, like the element it was read from.
CFTypeRef make_object(AttributeValue value, const std::string& app_key) {
  Object* object = nullptr;
  switch (value.kind) {
    case AttributeValue::Kind::String: {
      auto* string = state().make<StringObject>();
      string->units = std::move(value.text);
      object = string;
      break;
    }
    case AttributeValue::Kind::Number: {
      auto* number = state().make<NumberObject>();
      number->value = value.number;
      object = number;
      break;
    }
    case AttributeValue::Kind::Boolean: {
      auto* boolean = state().make<BooleanObject>();
      boolean->value = value.boolean;
      object = boolean;
      break;
    }
    case AttributeValue::Kind::Element: {
      auto* element = state().make<AxElementObject>();
      element->key = value.element;
      element->app_key = app_key;
      object = element;
      break;
    }
    case AttributeValue::Kind::Point:
    case AttributeValue::Kind::Size: {
      auto* pair = state().make<AxValueObject>();
      pair->type =
          value.kind == AttributeValue::Kind::Point ? kAXValueTypeCGPoint : kAXValueTypeCGSize;
      pair->a = value.a;
      pair->b = value.b;
      object = pair;
      break;
    }
    case AttributeValue::Kind::Error:
    case AttributeValue::Kind::Null:
      break;
  }
  return object;
}

// The model's form of a value the program writes; none for a kind no attribute holds.
std::optional<AttributeValue> value_of(const Object* object) {
  AttributeValue value;
  switch (object->kind) {
    case Kind::String:
      value.kind = AttributeValue::Kind::String;
      value.text = static_cast<const StringObject*>(object)->units;
      return value;
    case Kind::Number:
      value.kind = AttributeValue::Kind::Number;
      value.number = static_cast<const NumberObject*>(object)->value;
      return value;
    case Kind::Boolean:
      value.kind = AttributeValue::Kind::Boolean;
      value.boolean = static_cast<const BooleanObject*>(object)->value;
      return value;
    case Kind::AxElement:
      value.kind = AttributeValue::Kind::Element;
      value.element = static_cast<const AxElementObject*>(object)->key;
      return value;
    case Kind::AxValue: {
      const auto* pair = static_cast<const AxValueObject*>(object);
      value.kind = pair->type == kAXValueTypeCGPoint ? AttributeValue::Kind::Point
                                                     : AttributeValue::Kind::Size;
      value.a = pair->a;
      value.b = pair->b;
      return value;
    }
    default:
      return std::nullopt;
  }
}

// Writing the text model: the value replaces the whole text and collapses the selection to its
// end; the selected text replaces the selected range and collapses the selection after it.
AXError write_text(TextModel& text, const std::string& name, const AttributeValue& value) {
  const bool whole = name == VALUE;
  if (!(whole ? text.value_settable : text.selection_settable)) return kAXErrorFailure;
  if (value.kind != AttributeValue::Kind::String) return kAXErrorFailure;
  if (whole) {
    text.value = value.text;
    if (text.has_selection) {
      text.selection_location = static_cast<int64_t>(text.value.size());
      text.selection_length = 0;
    }
  } else {
    std::u16string edited(text.value.view());
    edited.replace(static_cast<size_t>(text.selection_location),
                   static_cast<size_t>(text.selection_length), value.text.view());
    text.value = std::move(edited);
    text.selection_location += static_cast<int64_t>(value.text.size());
    text.selection_length = 0;
  }
  return kAXErrorSuccess;
}

AXError write_attribute(const Target& target, const std::string& name, const Object* object) {
  AttributeMap* attributes = target.attributes();
  if (attributes == nullptr) return kAXErrorAttributeUnsupported;
  const std::optional<AttributeValue> value = value_of(object);
  if (!value) return kAXErrorFailure;
  AXError status = kAXErrorSuccess;
  if (auto it = attributes->find(name); it != attributes->end()) {
    Attribute& attribute = it->second;
    if (attribute.reject_write || !attribute.settable) return kAXErrorFailure;
    attribute.value = *value;
  } else if (TextModel* text = target.text();
             text != nullptr && (name == VALUE || (name == SELECTED_TEXT && text->has_selection))) {
    status = write_text(*text, name, *value);
  } else {
    // Applications accept switches they do not list; once written, they can be written again.
    Attribute added;
    added.value = *value;
    added.settable = true;
    attributes->emplace(name, std::move(added));
  }
  if (status == kAXErrorSuccess) target.mark_written();
  return status;
}

struct Settability {
  AXError status = kAXErrorSuccess;
  bool settable = false;
};

Settability settability(const Target& target, const std::string& name) {
  if (AttributeMap* attributes = target.attributes()) {
    if (auto it = attributes->find(name); it != attributes->end()) {
      return {kAXErrorSuccess, it->second.settable};
    }
  }
  if (target.app != nullptr && name == FOCUSED_ELEMENT) return {kAXErrorSuccess, false};
  if (const TextModel* text = target.text()) {
    if (name == VALUE) return {kAXErrorSuccess, text->value_settable};
    if (name == SELECTED_TEXT && text->has_selection) {
      return {kAXErrorSuccess, text->selection_settable};
    }
  }
  return {kAXErrorAttributeUnsupported, false};
}

}  // namespace

extern "C" {

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
  std::lock_guard lock(state().mutex);
  const std::string call = "AXUIElementCreateApplication " + std::to_string(pid);
  const std::string* key = nullptr;
  bool refused = state().next_call_fails("AXUIElementCreateApplication");
  for (const auto& [app_key, app] : state().desktop.apps) {
    if (app.pid == pid) {
      key = &app_key;
      refused = refused || app.create_fails;
      break;
    }
  }
  if (refused) {
    state().log_call(call + " -> null");
    return nullptr;
  }
  auto* element = state().make<AxElementObject>();
  element->is_application = true;
  element->pid = pid;
  if (key != nullptr) {
    element->key = *key;
    element->app_key = *key;
  }
  state().log_call(call + " -> " + log_name(element));
  return reinterpret_cast<AXUIElementRef>(static_cast<Object*>(element));
}

AXUIElementRef AXUIElementCreateSystemWide(void) {
  std::lock_guard lock(state().mutex);
  const std::string call = "AXUIElementCreateSystemWide -> ";
  if (state().next_call_fails("AXUIElementCreateSystemWide")) {
    state().log_call(call + "null");
    return nullptr;
  }
  auto* element = state().make<AxElementObject>();
  element->is_system_wide = true;
  state().log_call(call + log_name(element));
  return reinterpret_cast<AXUIElementRef>(static_cast<Object*>(element));
}

// On the system-wide element it sets the process-wide timeout (0 restores the default); on any
// other it sets that object's own (0: the process-wide one again). Timeouts must not be negative.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_in_seconds) {
  std::lock_guard lock(state().mutex);
  auto* object =
      state().expect<AxElementObject>(element, Kind::AxElement, "AXUIElementSetMessagingTimeout");
  AXError status = kAXErrorSuccess;
  if (state().next_call_fails("AXUIElementSetMessagingTimeout")) {
    status = kAXErrorFailure;
  } else if (!(timeout_in_seconds >= 0)) {
    status = kAXErrorIllegalArgument;
  } else if (object->is_system_wide) {
    state().desktop.messaging_timeout_s =
        timeout_in_seconds == 0 ? kivo_sim::DEFAULT_MESSAGING_TIMEOUT_S : timeout_in_seconds;
  } else if (timeout_in_seconds == 0) {
    object->messaging_timeout_s.reset();
  } else {
    object->messaging_timeout_s = timeout_in_seconds;
  }
  log_status("AXUIElementSetMessagingTimeout " + log_name(object) + " " +
                 kivo_sim::shortest(timeout_in_seconds),
             status);
  return status;
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
  std::unique_lock lock(state().mutex);
  const auto* object = element_argument(element, "AXUIElementCopyAttributeValue");
  const std::string name = attribute_argument(attribute, "AXUIElementCopyAttributeValue");
  if (value == nullptr) state().bad_reference("AXUIElementCopyAttributeValue");
  const std::string call = "AXUIElementCopyAttributeValue " + log_name(object) + " " + name;
  if (state().next_call_fails("AXUIElementCopyAttributeValue")) {
    log_status(call, kAXErrorFailure);
    return kAXErrorFailure;
  }
  if (!wait_for_answer(lock, object)) {
    log_status(call, kAXErrorCannotComplete);
    return kAXErrorCannotComplete;
  }
  Reading reading = read_attribute(target_of(object), name);
  if (reading.status == kAXErrorSuccess) {
    *value = make_object(std::move(reading.value), object->app_key);
  }
  log_status(call, reading.status);
  return reading.status;
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value) {
  std::unique_lock lock(state().mutex);
  const auto* object = element_argument(element, "AXUIElementSetAttributeValue");
  const std::string name = attribute_argument(attribute, "AXUIElementSetAttributeValue");
  if (state().find(value) == nullptr) state().bad_reference("AXUIElementSetAttributeValue");
  const std::string call = "AXUIElementSetAttributeValue " + log_name(object) + " " + name;
  AXError status = kAXErrorFailure;
  if (!state().next_call_fails("AXUIElementSetAttributeValue")) {
    status = kAXErrorCannotComplete;
    if (wait_for_answer(lock, object)) {
      // Looked up again after the wait, in which the program must not have released it.
      const Object* written = state().find(value);
      if (written == nullptr) state().bad_reference("AXUIElementSetAttributeValue");
      status = write_attribute(target_of(object), name, written);
    }
  }
  log_status(call, status);
  return status;
}

AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute,
                                       Boolean* settable) {
  std::unique_lock lock(state().mutex);
  const auto* object = element_argument(element, "AXUIElementIsAttributeSettable");
  const std::string name = attribute_argument(attribute, "AXUIElementIsAttributeSettable");
  if (settable == nullptr) state().bad_reference("AXUIElementIsAttributeSettable");
  const std::string call = "AXUIElementIsAttributeSettable " + log_name(object) + " " + name;
  if (state().next_call_fails("AXUIElementIsAttributeSettable")) {
    log_status(call, kAXErrorFailure);
    return kAXErrorFailure;
  }
  if (!wait_for_answer(lock, object)) {
    log_status(call, kAXErrorCannotComplete);
    return kAXErrorCannotComplete;
  }
  const Settability answer = settability(target_of(object), name);
  *settable = answer.settable;
  log_status(call, answer.status);
  return answer.status;
}

// A structure of the other type answers false, as documented; an object that is no AXValue is a
// fault of the program, for which the real function makes no promise.
Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* value_ptr) {
  std::lock_guard lock(state().mutex);
  const auto* pair = state().expect<AxValueObject>(value, Kind::AxValue, "AXValueGetValue");
  if (value_ptr == nullptr) state().bad_reference("AXValueGetValue");
  const std::string call = "AXValueGetValue " + std::to_string(type);
  const bool answered = !state().next_call_fails("AXValueGetValue") && pair->type == type;
  if (answered) {
    if (type == kAXValueTypeCGPoint) {
      *static_cast<CGPoint*>(value_ptr) = CGPoint{pair->a, pair->b};
    } else {
      *static_cast<CGSize*>(value_ptr) = CGSize{pair->a, pair->b};
    }
  }
  state().log_call(call + (answered ? " -> 1" : " -> 0"));
  return answered;
}

}  // extern "C"
