// The window server over the model: the on-screen window list as Core Foundation dictionaries,
// and the reading of a rectangle back out of one.
//
// The list is a new array owned by the program; everything inside it (entries, keys, values,
// bounds) belongs to the array and dies with it, so the program releases only the array. A
// scenario may make the list, or an entry, a string instead, to model a value of the wrong type.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "sim/desktop/utf16.h"

using kivo_sim::ArrayObject;
using kivo_sim::DictionaryObject;
using kivo_sim::Kind;
using kivo_sim::Number;
using kivo_sim::NumberObject;
using kivo_sim::Object;
using kivo_sim::Owner;
using kivo_sim::state;
using kivo_sim::StringObject;
using kivo_sim::WindowBounds;
using kivo_sim::WindowEntry;

namespace {

// The names the window server uses for an entry's members and a rectangle's members.
constexpr std::string_view OWNER_PID_KEY = "kCGWindowOwnerPID";
constexpr std::string_view LAYER_KEY = "kCGWindowLayer";
constexpr std::string_view ALPHA_KEY = "kCGWindowAlpha";
constexpr std::string_view BOUNDS_KEY = "kCGWindowBounds";
constexpr std::array<std::string_view, 4> RECT_KEYS = {"X", "Y", "Width", "Height"};

// REQUIRES: the lock is held (for all functions below).
StringObject* child_string(std::string_view text) {
  auto* string = state().make<StringObject>(Owner::Parent);
  string->units = kivo_sim::utf16_from_utf8(text);
  return string;
}

// A number as a CFNumber; a value the scenario marks as not a number becomes a CFString.
Object* child_number(const Number& number) {
  if (number.kind == Number::Kind::NotANumber) return child_string(number.text);
  auto* object = state().make<NumberObject>(Owner::Parent);
  object->value = number;
  return object;
}

void add_entry(DictionaryObject* dict, std::string_view key, Object* value) {
  dict->entries.emplace_back(child_string(key), value);
}

void add_number(DictionaryObject* dict, std::string_view key, const std::optional<Number>& value) {
  if (value) add_entry(dict, key, child_number(*value));
}

Object* child_bounds(const WindowBounds& bounds) {
  if (!bounds.is_rectangle) return child_string(bounds.text);
  auto* rect = state().make<DictionaryObject>(Owner::Parent);
  add_number(rect, RECT_KEYS[0], bounds.x);
  add_number(rect, RECT_KEYS[1], bounds.y);
  add_number(rect, RECT_KEYS[2], bounds.width);
  add_number(rect, RECT_KEYS[3], bounds.height);
  return rect;
}

Object* child_entry(const WindowEntry& entry) {
  if (!entry.is_dictionary) return child_string(entry.text);
  auto* dict = state().make<DictionaryObject>(Owner::Parent);
  add_number(dict, OWNER_PID_KEY, entry.owner_pid);
  add_number(dict, LAYER_KEY, entry.layer);
  add_number(dict, ALPHA_KEY, entry.alpha);
  if (entry.bounds) add_entry(dict, BOUNDS_KEY, child_bounds(*entry.bounds));
  return dict;
}

// The value stored under a string key, compared by content; null when absent.
const Object* member(const DictionaryObject* dict, std::string_view key) {
  const std::u16string wanted = kivo_sim::utf16_from_utf8(key);
  for (const auto& [entry_key, entry_value] : dict->entries) {
    if (entry_key != nullptr && entry_key->kind == Kind::String &&
        static_cast<const StringObject*>(entry_key)->units == wanted) {
      return entry_value;
    }
  }
  return nullptr;
}

// The four members of a rectangle dictionary; none unless every one is a number.
std::optional<CGRect> rect_of(const Object* object) {
  if (object->kind != Kind::Dictionary) return std::nullopt;
  const auto* dict = static_cast<const DictionaryObject*>(object);
  std::array<double, 4> values{};
  for (size_t i = 0; i < RECT_KEYS.size(); ++i) {
    const Object* value = member(dict, RECT_KEYS[i]);
    if (value == nullptr || value->kind != Kind::Number) return std::nullopt;
    values[i] = static_cast<const NumberObject*>(value)->value.as_double();
  }
  return CGRect{{values[0], values[1]}, {values[2], values[3]}};
}

}  // namespace

extern "C" {

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window) {
  std::lock_guard lock(state().mutex);
  const std::string call = "CGWindowListCopyWindowInfo " + std::to_string(option) + " " +
                           std::to_string(relative_to_window);
  if (state().next_call_fails("CGWindowListCopyWindowInfo") ||
      state().desktop.window_list_is_null) {
    state().log_call(call + " -> null");
    return nullptr;
  }
  if (const auto& text = state().desktop.window_list_text) {
    // A list that is not an array: a string, owned by the program all the same.
    auto* string = state().make<StringObject>();
    string->units = kivo_sim::utf16_from_utf8(*text);
    state().log_call(call + " -> string");
    return reinterpret_cast<CFArrayRef>(static_cast<Object*>(string));
  }
  auto* list = state().make<ArrayObject>();
  for (const std::optional<WindowEntry>& entry : state().desktop.window_list) {
    list->items.push_back(entry ? child_entry(*entry) : nullptr);
  }
  state().log_call(call + " -> " + std::to_string(list->items.size()));
  return reinterpret_cast<CFArrayRef>(static_cast<Object*>(list));
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
  std::lock_guard lock(state().mutex);
  const Object* object = state().find(dict);
  if (rect == nullptr || (dict != nullptr && object == nullptr)) {
    state().bad_reference("CGRectMakeWithDictionaryRepresentation");
  }
  std::optional<CGRect> read;
  if (!state().next_call_fails("CGRectMakeWithDictionaryRepresentation") && object != nullptr) {
    read = rect_of(object);
  }
  if (read) *rect = *read;
  state().log_call(std::string("CGRectMakeWithDictionaryRepresentation -> ") + (read ? "1" : "0"));
  return read.has_value();
}

}  // extern "C"
